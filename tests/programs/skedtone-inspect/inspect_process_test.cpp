// skedtone-inspect run as a process.

#include "support/process.hpp"

#include "coding/tones.hpp"
#include "message/layout.hpp"
#include "message/message.hpp"
#include "synth/gfsk.hpp"
#include "synth/pcm.hpp"
#include "synth/transmission.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using namespace skedtone::testing;

// Runs the inspector to its end with the given arguments and hands back its exit status and both
// output streams. A test that must feed standard input calls run_program itself, since no input
// file can be passed here.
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
    // Each payload is 77 bits in ten bytes, so the low three bits of the last byte are padding and
    // zero. The type stands in the three bits before them: 88 is 10001 000, whose 001 gives type
    // 1; 10 is 00010 000, type 2; 60 is 01100 000, type 4; 00 is type 0.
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
        // 3140652 is the sync pattern that opens an FT8 transmission whatever the message, so one
        // expected string serves all the cases.
        EXPECT_TRUE(contains(run.out, "FT8 tones   3140652")) << run.out;
        EXPECT_FALSE(contains(run.out, "warning")) << run.out;
    }
    const ProcessResult ft4 = inspect({"CQ Q1ABC FN42", "-ft4"});
    // FT4 begins with a ramp symbol, tone 0, and then its first sync group 0132; together they
    // read 00132.
    EXPECT_TRUE(contains(ft4.out, "FT4 tones   00132")) << ft4.out;
}

TEST(SkedtoneInspect, WarnsOneLinePerChange)
{
    // One message that calls for three different warnings at once, yet still packs: warnings do
    // not change the exit status 0.
    const ProcessResult run = inspect({"QRZ QJ4/Q1ABC FN42AB"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, "warning     hashed-call: \"QJ4/Q1ABC\" is no standard call")) << run.out;
    EXPECT_TRUE(contains(run.out, "warning     locator-cut: the locator \"FN42AB\" goes out as \"FN42\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "warning     reads-differently: receivers read \"QRZ <...> FN42\"")) << run.out;
}

TEST(SkedtoneInspect, JsonReportParses)
{
    // Type 4 carries the nonstandard call in full and leaves no room for DX or the locator. Both
    // still appear under "fields", which shows what was typed, while "received" shows what is left
    // on the air.
    const ProcessResult run = inspect({"CQ DX QJ4/Q1ABC FN42", "--json", "-ft4"});
    ASSERT_EQ(run.status, 0);
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["mode"], "FT4");
    EXPECT_EQ(report["fields"], nlohmann::json::array({"CQ DX", "QJ4/Q1ABC", "FN42"}));
    EXPECT_EQ(report["message_type"], 4);
    EXPECT_EQ(report["received"], "CQ QJ4/Q1ABC");
    // FT4 sends 103 symbols and a ramp symbol at each end, 105 in all.
    EXPECT_EQ(report["tones"].size(), 105u);
    EXPECT_EQ(report["payload_fields"][1]["name"], "full call");
    // The call is read as a base-38 number over the alphabet space, 0-9, A-Z and slash: Q is 27, J
    // 20, 4 is 5, the slash 37. So 27 * 38 + 20 = 1046, then 1046 * 38 + 5 = 39753, and so on
    // through the C to 119696742199137. The report gives it as a string, not as a JSON number, so
    // the quotes are part of what is checked.
    EXPECT_EQ(report["payload_fields"][1]["value"], "119696742199137");
    std::vector<std::string> kinds;
    for (const auto& warning : report["warnings"]) kinds.push_back(warning["kind"]);
    // Comparing whole vectors fixes the order of the warnings as well, and fails on an extra one.
    EXPECT_EQ(kinds, (std::vector<std::string>{"cq-modifier-dropped", "third-field-dropped", "reads-differently"}));

    // Refused, with bytes that are not text: still one valid JSON object.
    const ProcessResult refused = inspect({"\xC3\x89T\xC3\x89 \"q\" \t\\", "--json"});
    // 254 is the status for a message that cannot be packed. The packer's own code, 5, appears
    // apart from it, as rc in the error line and as "result" in the JSON.
    EXPECT_EQ(refused.status, 254);
    // Its bytes shown escaped where a terminal needs it.
    EXPECT_EQ(refused.err, R"(skedtone-inspect: cannot pack message "\xC3\x89T\xC3\x89 "q" \x09\" (rc=5))" "\n");
    const auto error = nlohmann::json::parse(refused.out);
    EXPECT_EQ(error["result"], 5);
    // In JSON each byte becomes the code point of the same value, C3 to U+00C3, instead of being
    // read as half of a UTF-8 character. That keeps the object valid for input in any encoding and
    // lets a reader recover the exact bytes.
    EXPECT_EQ(error["message"], "\u00C3\u0089T\u00C3\u0089 \"q\" \t\\");
}

// The inspector reads what the decoder reads: a file at another rate, or of
// several channels (the first is read), is the same transmission.
TEST(SkedtoneInspect, ReadsAudioAsTheDecoderDoes)
{
    // The program writes bare 16-bit samples at 48000 Hz to standard output, with no header, hence
    // the division by two below.
    const ProcessResult sent = run_program(SKEDTONE_PATH, {"CQ Q1ABC FN42", "1500"});
    ASSERT_EQ(sent.status, 0);
    std::vector<short> pcm(sent.out.size() / 2);
    std::memcpy(pcm.data(), sent.out.data(), pcm.size() * 2);
    const struct {
        const char* what;
        int rate;
        int channels;
    } cases[] = {{"48000 Hz stereo", 48000, 2}, {"24000 Hz mono", 24000, 1}, {"8000 Hz, three channels", 8000, 3}};
    const std::string path = ::testing::TempDir() + "skedtone-inspect-other.wav";
    for (const auto& c : cases) {
        // Decimated by averaging: the tones lie far below any of these
        // rates' Nyquist frequencies. The other channels are silent.
        const std::size_t factor = static_cast<std::size_t>(48000 / c.rate);
        std::vector<short> frames;
        // The bound keeps each group whole; samples left over at the end that do not fill a group
        // are dropped.
        for (std::size_t i = 0; i + factor <= pcm.size(); i += factor) {
            // Six samples can add up to 6 * 32767 = 196602, far beyond a short.
            long sum = 0;
            for (std::size_t k = 0; k < factor; ++k) sum += pcm[i + k];
            // The divisor is made signed first. Dividing a negative sum by a std::size_t would
            // turn the sum into a huge unsigned number, and each negative half wave would come out
            // wrong.
            frames.push_back(static_cast<short>(sum / static_cast<long>(factor)));
            // Channels are interleaved, so the zeros follow their own sample at once: a
            // three-channel frame is sample, 0, 0.
            for (int channel = 1; channel < c.channels; ++channel) frames.push_back(0);
        }
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = c.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << c.what;
        // sf_writef_short counts frames, not single samples, so the vector's size is divided by
        // the channel count.
        sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<std::size_t>(c.channels)));
        // Closing completes the WAV header and flushes the data, so it has to come before the
        // inspector opens the path.
        sf_close(file);
        const ProcessResult run = inspect({"--audio", path, "1500", "--json"});
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        const auto report = nlohmann::json::parse(run.out);
        EXPECT_EQ(report["received"], "CQ Q1ABC FN42") << c.what;
        EXPECT_EQ(report["crc"], true) << c.what;
    }
    std::remove(path.c_str());
}

TEST(SkedtoneInspect, ReadsAudioBack)
{
    const std::string path = ::testing::TempDir() + "skedtone-inspect-audio.pcm";
    const ProcessResult sent = run_program(SKEDTONE_PATH, {"Q1ABC Q9XYZ R-10", "1234.5", "-ft4"});
    ASSERT_EQ(sent.status, 0);
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the first inspector run reads it.
    std::ofstream(path, std::ios::binary) << sent.out;

    const ProcessResult good = inspect({"--audio", path, "1234.5", "-ft4"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(contains(good.out, "received    \"Q1ABC Q9XYZ R-10\"")) << good.out;
    EXPECT_TRUE(contains(good.out, "verdict     a valid FT4 transmission")) << good.out;

    const auto json = nlohmann::json::parse(inspect({"--audio", path, "1234.5", "-ft4", "--json"}).out);
    EXPECT_EQ(json["received"], "Q1ABC Q9XYZ R-10");
    EXPECT_EQ(json["crc"], true);
    // The CRC the codeword carries: that of the message's own report (FT4:
    // of the whitened payload).
    const auto own = nlohmann::json::parse(inspect({"Q1ABC Q9XYZ R-10", "-ft4", "--json"}).out);
    EXPECT_EQ(json["crc14"], own["crc14"]);
    // The text report prints the same CRC in hexadecimal. Fourteen bits reach at most 3FFF, so
    // four digits and the terminator fit the buffer.
    EXPECT_TRUE(contains(good.out, "crc-14      0x" + [&] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", own["crc14"].get<unsigned>());
        return std::string(hex);
    }() + " matches")) << good.out;

    // FT8 looked for, FT4 sent: nothing found.
    const ProcessResult mode = inspect({"--audio", path, "1234.5"});
    // The tool separates its failures by status: 251 when the audio gives no readable message, 252
    // when a file cannot be read or output cannot be written, 253 for a frequency out of range,
    // 254 for a message that cannot be packed and 255 for a usage error.
    EXPECT_EQ(mode.status, 251);
    EXPECT_TRUE(contains(mode.err, "skedtone-inspect: no valid FT8 transmission")) << mode.err;
    EXPECT_TRUE(contains(mode.out, "verdict     no valid FT8 transmission: none found")) << mode.out;

    // Looked for at another frequency: nothing there.
    const ProcessResult offset = inspect({"--audio", path, "1300", "-ft4"});
    EXPECT_EQ(offset.status, 251);
    EXPECT_TRUE(contains(offset.err, "no valid FT4 transmission")) << offset.err;

    // FREQ_HZ anywhere the decoder searches, 200 to 3000 Hz; a MESSAGE in
    // its place is a usage error.
    const ProcessResult high = inspect({"--audio", path, "2900", "-ft4"});
    EXPECT_EQ(high.status, 251) << high.err;
    EXPECT_TRUE(contains(high.err, "between 2890 and 2910 Hz")) << high.err;
    const ProcessResult outside = inspect({"--audio", path, "3001", "-ft4"});
    EXPECT_EQ(outside.status, 253);
    EXPECT_EQ(outside.err, "skedtone-inspect: frequency out of range (200-3000 Hz)\n");
    const ProcessResult message = inspect({"--audio", path, "CQ Q1ABC FN42"});
    EXPECT_EQ(message.status, 255);
    EXPECT_TRUE(contains(message.err, "--audio takes FREQ_HZ, a number, not a MESSAGE")) << message.err;

    // Without a frequency the decoder finds it wherever it is.
    const ProcessResult anywhere = inspect({"--audio", path, "-ft4"});
    EXPECT_EQ(anywhere.status, 0) << anywhere.err;
    // The decoder estimates the frequency, so only the whole hertz is compared and the digits
    // after the point are left free.
    EXPECT_TRUE(contains(anywhere.out, "found       tone 0 at 1234.")) << anywhere.out;

    EXPECT_EQ(inspect({"--audio", path, "150", "-ft4"}).status, 253);
    EXPECT_EQ(inspect({"--audio", ::testing::TempDir() + "no-such-file.pcm", "1500"}).status, 252);

    // Standard input, and options in any order.
    const ProcessResult piped = run_program(SKEDTONE_INSPECT_PATH, {"--ft4", "1234.5", "--audio", "-"}, Stdout::File, path);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(contains(piped.out, "received    \"Q1ABC Q9XYZ R-10\"")) << piped.out;
    std::remove(path.c_str());
}

// A transmission of a message type skedtone does not read (contest and
// telemetry types): a valid frame, told as such with its type and payload,
// never as a message, and never blamed on the signal.
TEST(SkedtoneInspect, TellsAValidFrameOfATypeItDoesNotRead)
{
    using namespace skedtone;
    // The name is how the report writes the type: type 0 is split by its subtype, as in 0.3, while
    // type 5 stands alone and its subtype entry is not used.
    struct Case {
        int type;
        int subtype;
        const char* name;
    } cases[] = {{0, 3, "0.3"}, {0, 5, "0.5"}, {5, 0, "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Payload77 payload{};
        // A varied pattern, 5A 7F A4 and on, each byte 37 more than the last modulo 256, so that a
        // misplaced byte in the reported payload would show. The last byte stays zero because it
        // ends in padding bits, which are not part of the 77.
        for (std::size_t i = 0; i + 1 < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0x5A + 37 * i);
        // The type goes in after the pattern; filling the bytes afterwards could overwrite the
        // bits of these fields.
        put_field(payload, MESSAGE_TYPE_FIELD, static_cast<std::uint64_t>(c.type));
        // Only type 0 has a subtype. In type 5 the same bits belong to the message content, so the
        // pattern is left there.
        if (c.type == 0) put_field(payload, SUBTYPE_FIELD, static_cast<std::uint64_t>(c.subtype));
        MessageText text;
        // Checks the premise of the test: the library must not know this type. If support for it
        // is added, the test stops here and the case needs another type.
        ASSERT_EQ(unpack_message(payload, text), UnpackResult::UnknownType);
        ToneSequence tones{};
        // The transmission is built from the payload with library calls, not with the skedtone
        // program, because that takes message text and no text stands for these types.
        make_tones(ModeId::FT8, payload, tones);
        std::vector<float> samples(static_cast<std::size_t>(transmission_sample_count(FT8_MODE)));
        // The renderer gets just the tones that FT8 uses, and a buffer sized for exactly one
        // transmission.
        ASSERT_EQ(render_gfsk_waveform(std::span(tones).first(static_cast<std::size_t>(FT8_MODE.tone_count)), 1500.0f,
                                       FT8_MODE.bandwidth_time, FT8_MODE.symbol_period, SAMPLE_RATE, samples),
                  GfskResult::Ok);
        std::string bytes;
        for (const float x : samples) {
            const std::int16_t v = to_pcm(x);
            // Low byte first, the order of the raw sample files: -2 is FFFE and is written as FE
            // FF. The mask removes the sign bits that the shift brings in.
            bytes.push_back(static_cast<char>(v & 0xFF));
            bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
        const std::string path = ::testing::TempDir() + "skedtone-inspect-unread.pcm";
        std::ofstream(path, std::ios::binary) << bytes;

        const ProcessResult report = inspect({"--audio", path, "1500"});
        // The frame is valid, but there is no message to give, so the status is the same 251 as
        // for audio without a transmission. Only the texts tell the two apart.
        EXPECT_EQ(report.status, 251);
        EXPECT_TRUE(contains(report.out, "verdict     a valid FT8 frame of message type " + std::string(c.name) +
                                             ": no message skedtone reads")) << report.out;
        EXPECT_TRUE(contains(report.out, "payload     " + [&] {
            std::string hex;
            char two[4];
            for (const std::uint8_t b : payload) {
                std::snprintf(two, sizeof two, "%02X", b);
                // The space goes before every byte but the first, which matches the report's
                // spacing without a trailing blank.
                hex += hex.empty() ? two : std::string(" ") + two;
            }
            return hex;
        }())) << report.out;
        EXPECT_FALSE(contains(report.out, "received")) << report.out;
        EXPECT_TRUE(contains(report.err, "holds a valid FT8 frame of message type " + std::string(c.name) +
                                             ", which skedtone does not read")) << report.err;
        EXPECT_FALSE(contains(report.err, "no valid")) << report.err;
        const auto json = nlohmann::json::parse(inspect({"--audio", path, "1500", "--json"}).out);
        // Here the type is a string, even for "5", whereas a message that can be read has a
        // number, such as 4 in the JSON test above.
        EXPECT_EQ(json["message_type"], c.name);
        EXPECT_EQ(json["crc"], true);
        // The key is missing, not empty: an empty "received" is what a blank message gives.
        EXPECT_FALSE(json.contains("received"));
        std::remove(path.c_str());
    }
}

// Files that hold no transmission, however large or endless, end with one
// clear line after reading at most one transmission plus one byte.
TEST(SkedtoneInspect, RefusesFilesThatHoldNoTransmission)
{
    const std::string dir = ::testing::TempDir();
    const std::string odd = dir + "skedtone-odd.pcm";
    // The length is given because the bytes include a zero, at which a plain C string would end.
    // Three bytes are one and a half samples.
    std::ofstream(odd, std::ios::binary) << std::string("\x01\x00\x02", 3);
    const std::string huge = dir + "skedtone-huge.pcm";
    {
        // A sparse file of 2 GiB: refused without reading it whole.
        std::ofstream file(huge, std::ios::binary);
        // Seeking to 2^31 - 1 and writing one byte makes the size exactly 2^31 while hardly any
        // disk space is used. The shift is done in 64 bits because 1 << 31 does not fit a positive
        // int.
        file.seekp((std::int64_t{1} << 31) - 1);
        file.put('\0');
    }
    const std::string fifo = dir + "skedtone-fifo";
    // mkfifo fails if the path exists, so a FIFO left by an interrupted run is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO's writer: an endless stream of zeros until the reader leaves.
    const pid_t writer = fork();
    if (writer == 0) {
        // An ignored signal stays ignored across exec. With the default restored, the writer dies
        // of SIGPIPE once the inspector closes the FIFO.
        std::signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", ("cat /dev/zero > '" + fifo + "'").c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the child without running the exit handlers or
        // flushing the buffers it copied from the test process.
        _exit(127);
    }

    // A directory cannot be read as a file, hence 252. The others can be opened and read but hold
    // no transmission, hence 251.
    const std::tuple<std::string, int, std::string> cases[] = {
        {odd, 251, "has a number of bytes that is no whole number of samples"},
        {huge, 251, "is longer than one receive period (15 s)"},
        {"/dev/zero", 251, "/dev/zero is longer than one receive period"},
        {"/dev/urandom", 251, "/dev/urandom is longer than one receive period"},
        {fifo, 251, "is longer than one receive period"},
        {dir, 252, "it is a directory"},
        {"/dev/null", 251, "/dev/null holds no samples"},
    };
    for (const auto& [file, status, message] : cases) {
        const ProcessResult run = inspect({"--audio", file, "1500"});
        EXPECT_EQ(run.status, status) << file;
        EXPECT_TRUE(contains(run.err, message)) << file << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Needed if the writer is still waiting for a reader. If it has already ended, it remains a
    // zombie until waitpid, so its process number cannot have passed to another process.
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
    std::remove(fifo.c_str());
    std::remove(huge.c_str());
    std::remove(odd.c_str());
}

TEST(SkedtoneInspect, CommandLineMistakesEndWithOneUsageLine)
{
    // The first case is a message typed without quotes. The third names an audio file that need
    // not exist, because the arguments are refused with 255 before any file is opened.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"CQ", "Q1ABC", "FN42"}, "one MESSAGE expected, 3 arguments given"},
        {{"--bogus", "CQ Q1ABC FN42"}, "--bogus"},
        {{"CQ Q1ABC FN42", "--audio", "cq.pcm", "1500"}, "not a MESSAGE too"},
        {{"--audio"}, "--audio"},
        {{"--json"}, "no MESSAGE given"},
    };
    for (const auto& [args, message] : cases) {
        const ProcessResult run = inspect(args);
        EXPECT_EQ(run.status, 255) << args[0];
        EXPECT_TRUE(contains(run.err, message)) << run.err;
        // Searching backwards from position 0 can match only at the start, so this means "begins
        // with".
        EXPECT_EQ(run.err.rfind("skedtone-inspect: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }

    // Options anywhere; -- ends them, so a message may begin with a dash.
    const ProcessResult json = inspect({"--json", "CQ Q1ABC FN42", "-ft4"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["mode"], "FT4");
    const ProcessResult dashed = inspect({"--", "--json"});
    // The text after the two dashes is refused as a message, with 254, and printed as one. Taken
    // as an option, it would have ended in 255 for want of a MESSAGE.
    EXPECT_EQ(dashed.status, 254);
    EXPECT_TRUE(contains(dashed.out, "message     \"--json\"")) << dashed.out;

    const ProcessResult version = inspect({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("skedtone-inspect ", 0), 0u) << version.out;
}

// A blank message goes on the air as skedtone sends it; the inspector says so.
TEST(SkedtoneInspect, WarnsOfAnEmptyMessage)
{
    for (const char* text : {"", "   "}) {
        const ProcessResult run = inspect({"--json", "--", text});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto report = nlohmann::json::parse(run.out);
        // The assertion guards the next line: indexing an empty constant array is undefined in the
        // JSON library.
        ASSERT_FALSE(report["warnings"].empty()) << run.out;
        EXPECT_EQ(report["warnings"][0]["kind"], "empty-message") << '"' << text << '"';
        EXPECT_EQ(report["received"], "");
    }
    // The counterpart: an ordinary message that arrives as typed has no warnings.
    const auto typed = nlohmann::json::parse(inspect({"--json", "CQ Q1ABC FN42"}).out);
    EXPECT_TRUE(typed["warnings"].empty());
}

TEST(SkedtoneInspect, ControlBytesAreEscapedInTheTextReport)
{
    const ProcessResult run = inspect({"CQ \x1B[2J\x7F \xC3\x89"});
    EXPECT_TRUE(contains(run.out, "message     \"CQ \\x1B[2J\\x7F \\xC3\\x89\"")) << run.out;
    for (const char c : run.out) {
        // Where char is signed, the byte C3 would be -61 and the range check and the printed
        // number would mislead.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte <= 0x7E)) << static_cast<int>(byte);
    }
    // File names pass through the same escaping, so an error line cannot clear the screen either.
    const ProcessResult file = inspect({"--audio", "no\x1B[2Jsuch.pcm", "1500"});
    EXPECT_EQ(file.status, 252);
    EXPECT_TRUE(contains(file.err, "cannot read no\\x1B[2Jsuch.pcm")) << file.err;
}

TEST(SkedtoneInspect, UsageHelpAndWriteFailures)
{
    // No arguments at all prints the usage of both forms, unlike the mistakes above, which get one
    // line each.
    const ProcessResult none = inspect({});
    EXPECT_EQ(none.status, 255);
    EXPECT_TRUE(contains(none.err, "Usage: skedtone-inspect [--ft4] [--json] [--] MESSAGE"));
    EXPECT_TRUE(contains(none.err, "skedtone-inspect --audio FILE [--ft4] [--json] [--raw] [FREQ_HZ]"));

    const ProcessResult help = inspect({"--help"});
    EXPECT_EQ(help.status, 0);
    // The newline inside the phrase ties the test to where the help text breaks its lines;
    // rewrapping the help means changing it here.
    EXPECT_TRUE(contains(help.out, "with the\ndecoder of skedtone-decode")) << help.out;

    // Writes to /dev/full fail as on a full disk. The message itself is good, so without a check
    // of the output the tool would end with 0 and the report would be lost.
    const ProcessResult full = inspect({"CQ Q1ABC FN42"}, Stdout::DevFull);
    EXPECT_EQ(full.status, 252);
    EXPECT_EQ(full.err, "skedtone-inspect: cannot write to standard output\n");

    // A reader that has gone away: reported, not a death by SIGPIPE.
    const std::string path = ::testing::TempDir() + "skedtone-inspect-gone.pcm";
    std::ofstream(path, std::ios::binary) << run_program(SKEDTONE_PATH, {"CQ Q1ABC FN42", "1500"}).out;
    // The text, JSON and audio reports each get a run. The first entry spells out its type, and
    // the plain braces beside it take that type.
    for (const auto& args : {std::vector<std::string>{"CQ Q1ABC FN42"}, {"CQ Q1ABC FN42", "--json"},
                             {"--audio", path, "1500"}}) {
        const ProcessResult gone = inspect(args, Stdout::PipeReaderGone);
        // By default a write to a pipe without a reader kills the process with SIGPIPE. An
        // ordinary exit with 252 shows that the tool saw the write fail and went on to report it.
        EXPECT_EQ(gone.status, 252) << args.back();
        EXPECT_EQ(gone.err, "skedtone-inspect: cannot write to standard output\n");
    }
    std::remove(path.c_str());
}

}  // namespace
