// skedtone-inspect run as a process.

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

using namespace skedtone::testing;

// The last test passes another target to make the writing of the report fail.
ProcessResult inspect(const std::vector<std::string>& args, Stdout target = Stdout::File)
{
    return run_program(SKEDTONE_INSPECT_PATH, args, target);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(SkedtoneInspect, ReportsEachKindOfMessage)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"CQ Q1ABC FN42", "standard message, type 1", "00 00 00 20 56 F1 B4 8A 19 88"},
        {"Q1ABC/P Q9XYZ +05", "standard message, type 2", "0A DE 36 98 58 47 42 1F AE 10"},
        {"CQ QJ4/Q1ABC", "message with one nonstandard call, type 4", "00 00 01 B3 74 47 32 BD 84 60"},
        {"TNX ALL 73 GL", "free text, type 0.0", "63 ED CE CF DF 58 1C 69 00 00"},
    };
    for (const auto& [message, packer, payload] : cases) {
        const ProcessResult run = inspect({message});
        EXPECT_EQ(run.status, 0) << message;
        EXPECT_EQ(run.err, "") << message;
        EXPECT_TRUE(contains(run.out, std::string("packer      ") + packer)) << run.out;
        EXPECT_TRUE(contains(run.out, std::string("payload     ") + payload)) << run.out;
        // 3140652 is the sync block that opens an FT8 frame, the same for any message.
        EXPECT_TRUE(contains(run.out, "FT8 tones   3140652")) << run.out;
        // These four messages reach the receiver as typed, so no warning is due.
        EXPECT_FALSE(contains(run.out, "warning")) << run.out;
    }
    const ProcessResult ft4 = inspect({"CQ Q1ABC FN42", "-ft4"});
    // The first 0 is the single tone at the start of the frame, and 0132 is the first FT4 sync
    // block.
    EXPECT_TRUE(contains(ft4.out, "FT4 tones   00132")) << ft4.out;
}

TEST(SkedtoneInspect, WarnsOneLinePerChange)
{
    // Sets off three warnings at once: the nonstandard call goes out as a hash, the locator loses
    // its last two characters, and as a result the received text differs.
    const ProcessResult run = inspect({"QRZ QJ4/Q1ABC FN42AB"});
    // Warnings leave the status at 0, because the message can still be sent.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, "warning     hashed-call: \"QJ4/Q1ABC\" is no standard call")) << run.out;
    EXPECT_TRUE(contains(run.out, "warning     locator-cut: the locator \"FN42AB\" goes out as \"FN42\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "warning     reads-differently: receivers read \"QRZ <...> FN42\"")) << run.out;
}

TEST(SkedtoneInspect, JsonReportParses)
{
    // A type 4 message has no room for the DX or the locator next to the full call, so both are
    // dropped.
    const ProcessResult run = inspect({"CQ DX QJ4/Q1ABC FN42", "--json", "-ft4"});
    ASSERT_EQ(run.status, 0);
    // parse throws on malformed JSON, which the test framework reports as a failure.
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["mode"], "FT4");
    EXPECT_EQ(report["fields"], nlohmann::json::array({"CQ DX", "QJ4/Q1ABC", "FN42"}));
    EXPECT_EQ(report["message_type"], 4);
    EXPECT_EQ(report["received"], "CQ QJ4/Q1ABC");
    EXPECT_EQ(report["tones"].size(), 105u);
    EXPECT_EQ(report["payload_fields"][1]["name"], "full call");
    // Compared as text: a full call takes 58 bits, more than the 53 that a double, and so many
    // JSON readers, can hold exactly.
    EXPECT_EQ(report["payload_fields"][1]["value"], "119696742199137");
    std::vector<std::string> kinds;
    for (const auto& warning : report["warnings"]) kinds.push_back(warning["kind"]);
    // The order is fixed too: first what was dropped, then what receivers read as a result.
    EXPECT_EQ(kinds, (std::vector<std::string>{"cq-modifier-dropped", "third-field-dropped", "reads-differently"}));

    // Refused, with bytes that are not text: still one valid JSON object.
    const ProcessResult refused = inspect({"\xC3\x89T\xC3\x89 \"q\" \t\\", "--json"});
    // The exit status and the result code are separate numbers: the process ends with 254, while
    // rc=5 stands in the error line and in the JSON.
    EXPECT_EQ(refused.status, 254);
    EXPECT_EQ(refused.err, "Cannot parse message (rc=5)\n");
    const auto error = nlohmann::json::parse(refused.out);
    EXPECT_EQ(error["result"], 5);
    // Each byte from 0x80 up comes out as the code point of the same number, so C3 89 gives U+00C3
    // U+0089 and not one letter. The quote, tab and backslash must survive the escaping.
    EXPECT_EQ(error["message"], "\u00C3\u0089T\u00C3\u0089 \"q\" \t\\");
}

TEST(SkedtoneInspect, ReadsAudioBack)
{
    const std::string path = ::testing::TempDir() + "skedtone-inspect-audio.pcm";
    const ProcessResult sent = run_program(SKEDTONE_PATH, {"Q1ABC Q9XYZ R-10", "1234.5", "-ft4"});
    ASSERT_EQ(sent.status, 0);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // inspector opens it.
    std::ofstream(path, std::ios::binary) << sent.out;

    const ProcessResult good = inspect({"--audio", path, "1234.5", "-ft4"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(contains(good.out, "received    \"Q1ABC Q9XYZ R-10\"")) << good.out;
    EXPECT_TRUE(contains(good.out, "verdict     a valid FT4 transmission")) << good.out;

    const auto json = nlohmann::json::parse(inspect({"--audio", path, "1234.5", "-ft4", "--json"}).out);
    EXPECT_EQ(json["received"], "Q1ABC Q9XYZ R-10");
    EXPECT_EQ(json["crc"], true);

    // FT8 expected, FT4 given: the wrong length.
    const ProcessResult length = inspect({"--audio", path, "1234.5"});
    // The file holds 241920 samples, an FT4 transmission, where FT8 needs 606720.
    EXPECT_EQ(length.status, 251);
    EXPECT_TRUE(contains(length.err, "one FT8 transmission is 606720 samples")) << length.err;

    // 1300 is 65.5 Hz off, about 3.1 times the FT4 tone spacing of 48000 / 2304 = 20.83 Hz, so the
    // tones do not fall where the reader looks for them.
    const ProcessResult offset = inspect({"--audio", path, "1300", "-ft4"});
    EXPECT_EQ(offset.status, 251);
    EXPECT_TRUE(contains(offset.err, "No valid FT4 transmission")) << offset.err;

    // 150 Hz lies below the band, which has a status of its own; a file that cannot be read gives
    // 252.
    EXPECT_EQ(inspect({"--audio", path, "150", "-ft4"}).status, 253);
    EXPECT_EQ(inspect({"--audio", ::testing::TempDir() + "no-such-file.pcm", "1500"}).status, 252);
    // Replaces the recording with three bytes, an odd number that cannot be 16-bit samples. This
    // gives the same status as a missing file.
    std::ofstream(path, std::ios::binary) << "odd";
    EXPECT_EQ(inspect({"--audio", path, "1500"}).status, 252);
    std::remove(path.c_str());
}

TEST(SkedtoneInspect, UsageHelpAndWriteFailures)
{
    const ProcessResult none = inspect({});
    EXPECT_EQ(none.status, 255);
    EXPECT_TRUE(contains(none.err, "Usage: skedtone-inspect \"MESSAGE\" [-ft4] [--json]"));
    // A missing frequency counts as wrong usage (255), not as a bad frequency (253) or an
    // unreadable file (252).
    EXPECT_EQ(inspect({"--audio", "x.pcm"}).status, 255);

    const ProcessResult help = inspect({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "not a weak-signal decoder")) << help.out;

    // A short report can sit in the output buffer until it is flushed, so this also covers a write
    // error that shows up only then.
    const ProcessResult full = inspect({"CQ Q1ABC FN42"}, Stdout::DevFull);
    EXPECT_EQ(full.status, 252);
    EXPECT_EQ(full.err, "Cannot write to standard output\n");
}

}  // namespace
