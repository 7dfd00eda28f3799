// skedtone-decode run as a process on files from skedtone-sim and skedtone.

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

using namespace skedtone::testing;

std::string scratch(const std::string& name)
{
    return ::testing::TempDir() + "skedtone-decode-" + std::to_string(getpid()) + "-" + name;
}

ProcessResult decode(const std::vector<std::string>& args, Stdout target = Stdout::File,
                     const std::string& stdin_path = "/dev/null")
{
    return run_program(SKEDTONE_DECODE_PATH, args, target, stdin_path);
}

TEST(SkedtoneDecode, PrintsOneLinePerMessageByFrequency)
{
    const std::string wav = scratch("three.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "--seed", "4", "2100 0.8 -14 Q1ABC Q9XYZ R-10",
                                              "700 -0.4 -3 CQ Q1ABC FN42", "1500 1.2 5 TNX ALL 73 GL"})
                  .status,
              0);
    const ProcessResult run = decode({wav});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // SNR, DT, frequency, message; the SNRs as measured, within a few dB.
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> messages;
    std::vector<int> frequencies;
    while (std::getline(lines, line)) {
        int snr = 0;
        double dt = 0.0;
        int frequency = 0;
        char text[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf %d %63[^\n]", &snr, &dt, &frequency, text), 4) << line;
        messages.push_back(text);
        frequencies.push_back(frequency);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"CQ Q1ABC FN42", "TNX ALL 73 GL", "Q1ABC Q9XYZ R-10"}));
    EXPECT_EQ(frequencies, (std::vector<int>{700, 1500, 2100}));

    const ProcessResult json = decode({wav, "--json"});
    ASSERT_EQ(json.status, 0);
    const auto decodes = nlohmann::json::parse(json.out);
    ASSERT_EQ(decodes.size(), 3u);
    EXPECT_EQ(decodes[0]["message"], "CQ Q1ABC FN42");
    EXPECT_EQ(decodes[0]["payload"], "00 00 00 20 56 F1 B4 8A 19 88");
    EXPECT_NEAR(decodes[2]["dt"].get<double>(), 0.8, 0.05);
    EXPECT_NEAR(decodes[2]["snr"].get<int>(), -14, 3);
    EXPECT_NEAR(decodes[1]["freq"].get<double>(), 1500.0, 1.0);
    // Every number is written to the decimals that it means: freq and sync
    // to 0.1, dt to 0.01; no float's binary tail.
    for (const auto& d : decodes) {
        for (const char* key : {"freq", "dt", "sync"}) {
            const std::string written = d[key].dump();
            const std::size_t point = written.find('.');
            EXPECT_TRUE(point == std::string::npos || written.size() - point - 1 <= 2) << key << " " << written;
        }
    }
    // FT4 is spelled -ft4 as skedtone spells it, as well as --ft4.
    const std::string ft4 = scratch("ft4-spelling.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", ft4, "-ft4", "1000 0 -5 CQ Q1ABC FN42"}).status, 0);
    for (const char* spelling : {"-ft4", "--ft4"}) {
        const ProcessResult run = decode({ft4, spelling});
        EXPECT_NE(run.out.find("CQ Q1ABC FN42"), std::string::npos) << spelling << ": " << run.err;
    }
    std::remove(ft4.c_str());
    std::remove(wav.c_str());
}

// skedtone's own raw output at 48000 Hz, with and without --raw, from a file
// and from standard input; and FT4 at 48000 Hz in FLAC.
TEST(SkedtoneDecode, ReadsRawPcmAndEveryRate)
{
    const std::string pcm = scratch("cq.pcm");
    std::ofstream(pcm, std::ios::binary) << run_program(SKEDTONE_PATH, {"CQ Q1ABC FN42", "1234.4"}).out;
    for (const auto& args : {std::vector<std::string>{pcm}, {"--raw", pcm}, {"-"}}) {
        const ProcessResult run = decode(args, Stdout::File, pcm);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("-0.5 1234 CQ Q1ABC FN42"), std::string::npos) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
    const std::string flac = scratch("ft4.flac");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", flac, "--ft4", "--rate", "48000", "1000 0.2 -8 CQ Q1ABC FN42"}).status, 0);
    const ProcessResult ft4 = decode({flac, "--ft4"});
    ASSERT_EQ(ft4.status, 0) << ft4.err;
    EXPECT_NE(ft4.out.find("CQ Q1ABC FN42"), std::string::npos) << ft4.out;
    // Nothing there is no error.
    const ProcessResult ft8 = decode({flac});
    EXPECT_EQ(ft8.status, 0);
    EXPECT_EQ(ft8.out, "");
    std::remove(pcm.c_str());
    std::remove(flac.c_str());
}

void write_wav(const std::string& path, int rate, int channels, std::size_t frames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const std::vector<short> zeros(frames * static_cast<std::size_t>(channels), 0);
    sf_write_short(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(file);
}

TEST(SkedtoneDecode, RefusesHostileFilesWithOneLine)
{
    const std::string odd = scratch("odd.pcm");
    std::ofstream(odd, std::ios::binary) << std::string("\x01\x00\x02", 3);
    const std::string rate = scratch("44100.wav");
    write_wav(rate, 44100, 1, 1000);
    const std::string stereo = scratch("stereo.wav");
    write_wav(stereo, 12000, 2, 1000);
    const std::string long_wav = scratch("long.wav");
    write_wav(long_wav, 12000, 1, 12000 * 16);
    const std::string huge = scratch("huge.pcm");
    {
        std::ofstream file(huge, std::ios::binary);
        file.seekp((std::int64_t{1} << 31) - 1);
        file.put('\0');
    }
    const std::string empty = scratch("empty.pcm");
    std::ofstream{empty};
    const std::string header_only = scratch("header-only.wav");
    write_wav(header_only, 12000, 1, 0);
    const std::string text = scratch("notes.txt");
    std::ofstream(text) << "FT8 notes: 1500 0 -10 CQ Q1ABC FN42\n";
    // 251: read, but no receive period; 252: not read at all.
    const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
        {{odd}, 251, "odd number of bytes"},
        {{rate}, 251, "is sampled at 44100 Hz; the decoder reads 12000 or 48000 Hz"},
        {{stereo}, 251, "has 2 channels; the decoder reads mono"},
        {{long_wav}, 251, "is longer than one receive period (15 s)"},
        {{long_wav, "--ft4"}, 251, "is longer than one receive period (7.5 s)"},
        {{huge}, 251, "is longer than one receive period"},
        {{"/dev/zero"}, 251, "/dev/zero is longer than one receive period"},
        {{"/dev/urandom", "--raw"}, 251, "is longer than one receive period"},
        {{::testing::TempDir()}, 252, "it is a directory"},
        {{scratch("missing.wav")}, 252, "cannot read"},
        {{empty}, 251, "holds no samples"},
        {{"/dev/null"}, 251, "/dev/null holds no samples"},
        {{header_only}, 251, "holds no samples"},
        {{text}, 251, "holds text, not audio"},
    };
    for (const auto& [args, status, message] : cases) {
        const ProcessResult run = decode(args);
        EXPECT_EQ(run.status, status) << args[0];
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // One sample is a period of silence: read, nothing in it.
    const std::string one = scratch("one.pcm");
    std::ofstream(one, std::ios::binary) << "\x05\xDC";
    const ProcessResult silence = decode({one});
    EXPECT_EQ(silence.status, 0) << silence.err;
    EXPECT_EQ(silence.out, "");
    for (const auto& path : {odd, rate, stereo, long_wav, huge, empty, header_only, text, one}) std::remove(path.c_str());
}

TEST(SkedtoneDecode, CommandLineMistakes)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no FILE given"},
        {{"a.wav", "b.wav"}, "b.wav"},
        {{"a.wav", "--bogus"}, "--bogus"},
        {{"a.wav", "--low", "3000", "--high", "200"}, "--low and --high"},
        {{"a.wav", "--low"}, "--low"},
    };
    for (const auto& [args, message] : cases) {
        const ProcessResult run = decode(args);
        EXPECT_EQ(run.status, 255) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_EQ(decode({"--help"}).status, 0);
}

}  // namespace
