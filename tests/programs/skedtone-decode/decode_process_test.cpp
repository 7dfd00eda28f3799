// skedtone-decode run as a process on files from skedtone-sim and skedtone.

#include "support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <tuple>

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
    EXPECT_EQ(run.err, "skedtone-decode: " + wav + " tells no time (no --start, no broadcast extension); its periods are "
                       "timed from 00:00:00\n");
    EXPECT_EQ(decode({wav, "--start", "173000"}).err, "");
    // The period's time (00:00:00 when nothing tells it), SNR, DT,
    // frequency, the FT8 mark, the message.
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> messages;
    std::vector<int> frequencies;
    while (std::getline(lines, line)) {
        char time[8] = {};
        int snr = 0;
        double dt = 0.0;
        int frequency = 0;
        char mark = 0;
        char text[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%7s %d %lf %d %c %63[^\n]", time, &snr, &dt, &frequency, &mark, text), 6)
            << line;
        EXPECT_STREQ(time, "000000");
        EXPECT_EQ(mark, '~');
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
        EXPECT_NE(run.out.find("1000 + CQ Q1ABC FN42"), std::string::npos) << spelling << ": " << run.err;
    }
    std::remove(ft4.c_str());
    std::remove(wav.c_str());
}

// With the station's calls, its partner's report at -24 dB, too weak
// without them, is printed and marked; the JSON says which decodes are so.
// A DT just below zero is shown as 0.0, in the line and in JSON, never
// as -0.0.
// A period whose budget runs out prints what it found, each decode marked
// "cut_short" in JSON, and says so once on standard error; one with time
// enough is not marked.
TEST(SkedtoneDecode, ABudgetThatRunsOutIsTold)
{
    const std::string wav = scratch("busy.wav");
    std::vector<std::string> args = {"-o", wav, "--seed", "9"};
    for (int k = 0; k < 25; ++k) {
        args.push_back(std::to_string(300 + 100 * k) + " 0.2 -8 CQ Q" + std::to_string(k) + "ABC FN42");
    }
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, args).status, 0);
    const auto lines_of = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const ProcessResult whole = decode({wav, "--jsonl", "--budget", "100", "--start", "2026-12-16T17:30:00Z"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(lines_of(whole.out), 25u);
    EXPECT_EQ(whole.out.find("\"cut_short\":true"), std::string::npos);
    EXPECT_NE(whole.out.find("\"cut_short\":false"), std::string::npos);

    // A microsecond: the strongest candidate is tried, then the decode ends.
    const ProcessResult cut = decode({wav, "--jsonl", "--budget", "0.000001", "--start", "2026-12-16T17:30:00Z"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_LT(lines_of(cut.out), 25u);
    std::istringstream objects(cut.out);
    std::string object;
    while (std::getline(objects, object)) EXPECT_NE(object.find("\"cut_short\":true"), std::string::npos) << object;
    EXPECT_EQ(cut.err, "skedtone-decode: the period at 2026-12-16T17:30:00Z was cut short: its budget ran out, and "
                       "weaker transmissions may be missing\n");
}

TEST(SkedtoneDecode, ShowsNoNegativeZero)
{
    const std::string wav = scratch("dt.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "--seed", "7", "1500 -0.02 -10 CQ Q1ABC FN42",
                                              "2000 -0.004 -10 Q1ABC Q9XYZ R-10"})
                  .status,
              0);
    const ProcessResult lines = decode({wav});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out, "000000 -10  0.0 1500 ~ CQ Q1ABC FN42\n000000 -10  0.0 2000 ~ Q1ABC Q9XYZ R-10\n");
    const ProcessResult json = decode({wav, "--jsonl"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find("-0.0,"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find(":-0,"), std::string::npos) << json.out;
}

TEST(SkedtoneDecode, APrioriDecodesAreMarked)
{
    const std::string wav = scratch("qso.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "--seed", "2", "1234 0.3 -24 K1ABC W9XYZ R-19",
                                              "600 0.1 -5 CQ Q1ABC FN42"})
                  .status,
              0);
    EXPECT_EQ(decode({wav}).out, "000000  -5  0.1  600 ~ CQ Q1ABC FN42\n");
    const ProcessResult run = decode({wav, "--mycall", "k1abc", "--dxcall", "W9XYZ"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "000000  -5  0.1  600 ~ CQ Q1ABC FN42\n"
                       "000000 -24  0.3 1234 ~ K1ABC W9XYZ R-19 (a priori)\n");
    const ProcessResult json = decode({wav, "--mycall", "K1ABC", "--dxcall", "W9XYZ", "--json"});
    const auto decodes = nlohmann::json::parse(json.out);
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[0]["a priori"], false);
    EXPECT_EQ(decodes[1]["message"], "K1ABC W9XYZ R-19");
    EXPECT_EQ(decodes[1]["a priori"], true);
    std::remove(wav.c_str());

    // A clean pipe holds no noise: its floor is the signal's own rounding,
    // in which the QSO's messages would be found where none was sent.
    const std::string pcm = scratch("qso-pipe.pcm");
    for (const auto& [message, frequency] : {std::pair{"Q9XYZ Q1ABC 73", "600"}, std::pair{"CQ Q1ABC FN42", "600"},
                                             std::pair{"CQ Q1ABC FN42", "900"}}) {
        std::ofstream(pcm, std::ios::binary) << run_program(SKEDTONE_PATH, {message, frequency}).out;
        const ProcessResult piped = decode({pcm, "--mycall", "Q9XYZ", "--dxcall", "Q1ABC"});
        EXPECT_EQ(piped.out.find("a priori"), std::string::npos) << message << " at " << frequency << ": " << piped.out;
        EXPECT_NE(piped.out.find(message), std::string::npos) << piped.out;
    }
    // Nor in such a pipe cut short within the frame, where the clicks of
    // its end raised the floor enough to hide that it is clean: a report
    // at DT -1.5 was found there in what the rounding left, where the
    // subtraction found no signal (SNR -99). (Brought down to the floor's
    // level, the click no longer hides it: SNR 99, not 54 as before.)
    const std::string whole = run_program(SKEDTONE_PATH, {"Q1ABC Q9XYZ R-10", "523.38"}).out;
    std::ofstream(pcm, std::ios::binary) << whole.substr(0, 1139520);
    EXPECT_EQ(decode({pcm, "--mycall", "Q9XYZ", "--dxcall", "Q1ABC"}).out, "000000  99 -0.5  523 ~ Q1ABC Q9XYZ R-10\n");
    std::remove(pcm.c_str());

    // Nor a message again where a station's distortion products echo it,
    // as 16-bit rounding of a noise-free signal does: one station sends
    // one message a period.
    const std::string quiet = scratch("qso-noise-free.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", quiet, "--no-noise", "--seed", "22", "538.22 0.15 -17.61 Q9XYZ Q1ABC 73"})
                  .status,
              0);
    EXPECT_EQ(decode({quiet, "--mycall", "Q9XYZ", "--dxcall", "Q1ABC"}).out, "000000  50  0.2  538 ~ Q9XYZ Q1ABC 73\n");

    // Nor in stations outside the time window, whose leftovers hold the
    // calls in other messages, or structure in the tones no message uses.
    for (const auto& [seed, stations] :
         {std::pair{"330", std::vector<std::string>{"1432.21 -3.55 -3.05 <Q9XYZ> QJ4/Q1ABC RR73", "2347.52 3.72 -5.17 TNX ALL 73 GL"}},
          std::pair{"309", std::vector<std::string>{"1953.18 -3.35 -2.53 Q2DEF Q1ABC/R RR73", "469.59 -0.37 -7.49 CQ Q1ABC FN42"}}}) {
        std::vector<std::string> args = {"-o", quiet, "--seed", seed};
        args.insert(args.end(), stations.begin(), stations.end());
        ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, args).status, 0);
        const ProcessResult outside = decode({quiet, "--mycall", "Q9XYZ", "--dxcall", "Q1ABC"});
        EXPECT_EQ(outside.out.find("a priori"), std::string::npos) << "seed " << seed << ": " << outside.out;
    }

    // Nor where other stations use the QSO's calls: the calls' own symbols
    // must stand out, and the message above what noise gives the best of
    // the QSO's messages. (Without the first check seed 14037 gave
    // "K1ABC W9XYZ R+20 (a priori)"; with the second at 5 sigmas instead of
    // 8, seed 14489 "K1ABC W9XYZ R-05 (a priori)".)
    for (const auto& [seed, stations] :
         {std::pair{"13010", std::vector<std::string>{"1552.00 -2.33 -10.64 K1ABC Q1ABC -12",
                                                      "1707.54 3.28 -8.43 W9XYZ K1ABC R-07",
                                                      "1471.96 0.27 -10.71 W9XYZ K1ABC 73"}},
          std::pair{"14037", std::vector<std::string>{"1969.07 -0.28 -7.59 W9XYZ K1ABC 73",
                                                      "1802.70 2.96 -8.89 Q3GHI W9XYZ -09",
                                                      "2099.64 0.65 -4.23 W9XYZ K1ABC R-07",
                                                      "1310.61 1.09 0.36 CQ W9XYZ EN37",
                                                      "2174.87 3.07 -2.97 K1ABC Q1ABC -12"}},
          std::pair{"14489", std::vector<std::string>{"2436.17 2.64 -9.66 W9XYZ K1ABC R-07",
                                                      "1118.23 -0.29 4.18 CQ W9XYZ EN37",
                                                      "2195.80 -1.72 -13.87 K1ABC Q1ABC -12",
                                                      "2298.35 -0.40 -8.85 CQ W9XYZ EN37",
                                                      "680.20 2.42 -13.30 W9XYZ K1ABC R-07"}}}) {
        std::vector<std::string> args = {"-o", quiet, "--seed", seed};
        args.insert(args.end(), stations.begin(), stations.end());
        ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, args).status, 0);
        const ProcessResult shared = decode({quiet, "--mycall", "K1ABC", "--dxcall", "W9XYZ"});
        EXPECT_EQ(shared.out.find("a priori"), std::string::npos) << "seed " << seed << ": " << shared.out;
        EXPECT_EQ(shared.out, decode({quiet}).out) << "seed " << seed;
    }
    std::remove(quiet.c_str());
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
        EXPECT_NE(run.out.find("000000  99 -0.5 1234 ~ CQ Q1ABC FN42"), std::string::npos) << run.out;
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
    // A clean FT4 pipe, once: the 16-bit rounding of these signals echoes
    // them higher in the band (the first 1243 Hz higher, where ordered
    // statistics started from the soft decisions over the whole frame
    // decoded it again; the others at three times their frequency and
    // 83 Hz, 110 dB under them, where the last pass decoded them again).
    for (const auto& [message, frequency, line] :
         {std::tuple{"TNX ALL 73 GL", "579.88", "000000  99 -0.5  580 + TNX ALL 73 GL\n"},
          std::tuple{"TNX ALL 73 GL", "910.98", "000000  99 -0.5  911 + TNX ALL 73 GL\n"},
          std::tuple{"CQ DX Q3GHI JN58", "957.31", "000000  99 -0.5  957 + CQ DX Q3GHI JN58\n"}}) {
        std::ofstream(pcm, std::ios::binary) << run_program(SKEDTONE_PATH, {message, frequency, "-ft4"}).out;
        EXPECT_EQ(decode({pcm, "--ft4"}).out, line) << frequency;
    }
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

// A WAV's samples again in another format libsndfile writes.
void convert(const std::string& from, const std::string& to, int format)
{
    SF_INFO in{};
    SNDFILE* source = sf_open(from.c_str(), SFM_READ, &in);
    ASSERT_NE(source, nullptr) << sf_strerror(nullptr);
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = format;
    SNDFILE* target = sf_open(to.c_str(), SFM_WRITE, &out);
    ASSERT_NE(target, nullptr) << sf_strerror(nullptr);
    std::vector<float> block(4096);
    sf_count_t got = 0;
    while ((got = sf_read_float(source, block.data(), static_cast<sf_count_t>(block.size()))) > 0) {
        sf_write_float(target, block.data(), got);
    }
    sf_close(source);
    sf_close(target);
}

// MP3 (with no tag) and CAF decode from a file (MP3 from a pipe is refused);
// raw PCM that begins like an MPEG frame is still raw PCM; files of other
// kinds are refused by what they are, never read as silent PCM.
TEST(SkedtoneDecode, ReadsWhatLibsndfileReadsAndRefusesWhatIsNotAudio)
{
    const std::string wav = scratch("cq.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "--seed", "3", "1500 0.2 -5 CQ Q1ABC FN42"}).status, 0);
    const std::string line = "000000  -5  0.2 1500 ~ CQ Q1ABC FN42\n";
    const std::string mp3 = scratch("cq.mp3");
    const std::string caf = scratch("cq.caf");
    convert(wav, mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    convert(wav, caf, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    for (const std::string& path : {mp3, caf}) {
        const ProcessResult run = decode({path});
        EXPECT_EQ(run.status, 0) << path << ": " << run.err;
        EXPECT_EQ(run.out, line) << path;
    }
    // From a pipe, libsndfile would read past its own buffer: refused.
    const ProcessResult piped = run_program("/bin/sh", {"-c", "cat '" + mp3 + "' | '" SKEDTONE_DECODE_PATH "' -"});
    EXPECT_EQ(piped.status, 251) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "skedtone-decode: standard input is MP3, which is read from a file only: give its name, or "
                         "convert it to WAV or FLAC\n");

    // -1, -1, ...: an MPEG frame sync, in raw PCM.
    const std::string pcm = scratch("minus-one.pcm");
    {
        std::ofstream file(pcm, std::ios::binary);
        file << std::string(8, '\xFF') << run_program(SKEDTONE_PATH, {"CQ Q1ABC FN42", "1500"}).out;
    }
    const ProcessResult raw = decode({pcm});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_NE(raw.out.find("CQ Q1ABC FN42"), std::string::npos);

    const std::string other = scratch("other.bin");
    for (const auto& [bytes, kind] : {std::pair<std::string, std::string>{std::string("\x89PNG\r\n\x1a\n", 8), "a PNG image"},
                                      {std::string("PK\x03\x04", 4), "a ZIP archive"},
                                      {std::string("\0\0\0\x20" "ftypM4A ", 12), "an MP4 or M4A file"}}) {
        std::ofstream(other, std::ios::binary) << bytes << std::string(4000, '\x01');
        const ProcessResult run = decode({other});
        EXPECT_EQ(run.status, 251) << kind;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "skedtone-decode: " + other + " is " + kind + ", not audio libsndfile reads\n");
    }
    for (const std::string& path : {wav, mp3, caf, pcm, other}) std::remove(path.c_str());
}

// A run that finds nothing in the mode asked says so where the audio holds
// the other mode's signals; noise, and a run that finds its own, say nothing.
TEST(SkedtoneDecode, SaysWhenTheAudioHoldsTheOtherMode)
{
    const std::string ft8 = scratch("hint-ft8.wav");
    const std::string ft4 = scratch("hint-ft4.wav");
    const std::string noise = scratch("hint-noise.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", ft8, "1500 0.2 -10 CQ Q1ABC FN42"}).status, 0);
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", ft4, "--ft4", "1500 0.2 -10 CQ Q1ABC FN42"}).status, 0);
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", noise}).status, 0);
    const struct {
        std::vector<std::string> args;
        const char* says;  // null: nothing on standard error
        bool decodes;
    } cases[] = {
        {{ft4}, "hint-ft4.wav: the audio holds FT4 signals: try --ft4", false},
        {{ft8, "--ft4"}, "hint-ft8.wav: the audio holds FT8 signals: try without --ft4", false},
        {{ft8}, nullptr, true},
        {{ft4, "--ft4"}, nullptr, true},
        {{noise}, nullptr, false},
        {{noise, "--ft4"}, nullptr, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--start", "000000"});
        const ProcessResult run = decode(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("CQ Q1ABC FN42") != std::string::npos, c.decodes) << run.out;
        if (c.says == nullptr) {
            EXPECT_EQ(run.err, "") << args[0];
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
    for (const std::string& path : {ft8, ft4, noise}) std::remove(path.c_str());
}

// A WAV whose data ends before its header says (a copy cut short) is
// decoded as far as it goes, and the note says how much is missing; a whole
// one, or one that leaves its length open as a pipe's writer does, none.
TEST(SkedtoneDecode, SaysHowMuchOfAWavCutShortIsMissing)
{
    const std::string wav = scratch("whole.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "--seed", "3", "1500 0.2 -5 CQ Q1ABC FN42"}).status, 0);
    const std::string bytes = read_file(wav);
    ASSERT_EQ(bytes.size(), 44u + 2 * 180000);
    const std::string cut = scratch("cut.wav");
    // 12 s of the 15: 3.0 s missing.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 44 + 2 * 144000);
    const ProcessResult short_run = decode({cut, "--start", "000000"});
    EXPECT_EQ(short_run.status, 0) << short_run.err;
    EXPECT_NE(short_run.out.find("CQ Q1ABC FN42"), std::string::npos);
    EXPECT_NE(short_run.err.find(cut + " ends 3.0 s before its header says"), std::string::npos) << short_run.err;
    const ProcessResult whole = decode({wav, "--start", "000000"});
    EXPECT_EQ(whole.err, "");
    std::string open_ended = bytes;
    for (int k = 0; k < 4; ++k) open_ended[40 + k] = '\xFF';
    std::ofstream(cut, std::ios::binary) << open_ended;
    const ProcessResult streamed = decode({cut, "--start", "000000"});
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(streamed.err.find("before its header says"), std::string::npos) << streamed.err;
    std::remove(wav.c_str());
    std::remove(cut.c_str());
}

TEST(SkedtoneDecode, RefusesHostileFilesWithOneLine)
{
    const std::string odd = scratch("odd.pcm");
    std::ofstream(odd, std::ios::binary) << std::string("\x01\x00\x02", 3);
    const std::string rate = scratch("4000.wav");
    write_wav(rate, 4000, 1, 1000);
    const std::string stereo = scratch("stereo.wav");
    write_wav(stereo, 12000, 2, 1000);
    const std::string empty = scratch("empty.pcm");
    std::ofstream{empty};
    const std::string header_only = scratch("header-only.wav");
    write_wav(header_only, 12000, 1, 0);
    const std::string text = scratch("notes.txt");
    std::ofstream(text) << "FT8 notes: 1500 0 -10 CQ Q1ABC FN42\n";
    // 251: read, but no receive period; 252: not read at all.
    const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
        {{odd}, 251, "no whole number of samples: it is neither an audio file nor 16-bit PCM"},
        {{odd, "--rate", "12000", "--format", "f32le"}, 251, "nor 32-bit float PCM"},
        {{rate}, 251, "is sampled at 4000 Hz; the decoder reads 8000 to 192000 Hz"},
        {{stereo, "--channel", "3"}, 251, "has 2 channels; there is no channel 3"},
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
    // Raw floats that are not numbers or infinite are silence, not a crash.
    const std::string floats = scratch("nan.f32");
    {
        std::ofstream file(floats, std::ios::binary);
        for (int i = 0; i < 12000 * 20; ++i) {
            const float value = i % 997 == 0 ? NAN : i % 1999 == 0 ? INFINITY : i % 3 == 0 ? 0.01f : -0.01f;
            file.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    const ProcessResult nans = decode({floats, "--rate", "12000", "--format", "f32le"});
    EXPECT_EQ(nans.status, 0) << nans.err;
    EXPECT_EQ(nans.out, "");
    for (const auto& path : {odd, rate, stereo, empty, header_only, text, one, floats}) std::remove(path.c_str());
}

// Reads a WAV whole: its samples and rate.
std::vector<float> read_wav(const std::string& path, int& rate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

// Writes mono 16-bit samples, with a broadcast extension when `bext` is given.
void write_wav(const std::string& path, const std::vector<float>& samples, int rate, const SF_BROADCAST_INFO* bext)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    if (bext != nullptr) {
        ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO*>(bext), sizeof *bext), SF_TRUE);
    }
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// A minute of FT8 at 12000 Hz: four periods from skedtone-sim, each with a
// CQ of its own and a report, the period's number in both.
class FourPeriods : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_ = new std::string(scratch("four.wav"));
        std::vector<float> minute;
        for (int i = 0; i < 4; ++i) {
            const std::string one = scratch("period.wav");
            const std::string cq = std::to_string(800 + 300 * i) + " 0.2 -10 CQ Q" + std::to_string(i + 1) + "ABC FN42";
            const std::string report = "1900 -0.3 -12 Q9XYZ Q1ABC R-0" + std::to_string(i + 1);
            ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", one, "--seed", std::to_string(10 + i), cq, report}).status, 0);
            int rate = 0;
            const std::vector<float> samples = read_wav(one, rate);
            minute.insert(minute.end(), samples.begin(), samples.end());
            std::remove(one.c_str());
        }
        write_wav(*path_, minute, 12000, nullptr);
    }
    static void TearDownTestSuite()
    {
        std::remove(path_->c_str());
        delete path_;
    }
    static const std::string& path() { return *path_; }

    // What the decoder must print for the minute stamped from 17:30:00.
    static std::string expected()
    {
        std::string lines;
        for (int i = 0; i < 4; ++i) {
            const std::string time = "1730" + std::string(i == 0 ? "00" : std::to_string(15 * i));
            lines += time + " -10  0.2 " + (i == 0 ? " " : "") + std::to_string(800 + 300 * i) + " ~ CQ Q" +
                     std::to_string(i + 1) + "ABC FN42\n";
            lines += time + " -12 -0.3 1900 ~ Q9XYZ Q1ABC R-0" + std::to_string(i + 1) + "\n";
        }
        return lines;
    }

private:
    static std::string* path_;
};

std::string* FourPeriods::path_ = nullptr;

// A WAV of FT8 periods one after another, each as skedtone-sim writes it
// with its SIGNALs, seeded from `first_seed` on.
void write_periods(const std::string& path, const std::vector<std::vector<std::string>>& signals, int first_seed)
{
    std::vector<float> all;
    const std::string one = scratch("one-period.wav");
    for (std::size_t i = 0; i < signals.size(); ++i) {
        std::vector<std::string> args = {"-o", one, "--seed", std::to_string(first_seed + static_cast<int>(i))};
        args.insert(args.end(), signals[i].begin(), signals[i].end());
        ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, args).status, 0);
        int rate = 0;
        const std::vector<float> samples = read_wav(one, rate);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    std::remove(one.c_str());
    write_wav(path, all, 12000, nullptr);
}

// The same input gives the same lines, byte for byte, run after run and
// with any number of jobs: four busy periods (20 stations each, strong and
// weak, overlapping in time) decoded three ways.
TEST(SkedtoneDecode, TheSameInputGivesTheSameLinesWithAnyJobs)
{
    const std::string path = scratch("busy-minute.wav");
    std::vector<std::vector<std::string>> signals(4);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 20; ++k) {
            signals[static_cast<std::size_t>(i)].push_back(
                std::to_string(250 + 130 * k + 7 * i) + " " + std::to_string(0.1 * ((k + i) % 9) - 0.3) + " " +
                std::to_string(-4 - (3 * k + i) % 19) + " CQ Q" + std::to_string(k) + "ABC FN42");
        }
    }
    write_periods(path, signals, 60);
    const ProcessResult first = decode({path, "--start", "173000", "--jobs", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_GT(std::count(first.out.begin(), first.out.end(), '\n'), 60) << first.out;
    for (const char* jobs : {"4", "4", "2"}) {
        const ProcessResult again = decode({path, "--start", "173000", "--jobs", jobs});
        EXPECT_EQ(again.out, first.out) << "--jobs " << jobs;
    }
    std::remove(path.c_str());
}

// A call heard in full in one period is shown by name where a later
// message carries only its hash; one never heard stays "<...>". JSON says
// which calls came from the table.
TEST(SkedtoneDecode, HashedCallsHeardInFullAreShownByName)
{
    const std::string path = scratch("hashed.wav");
    const std::vector<std::vector<std::string>> periods = {
        {"CQ QJ4/Q1ABC", "CQ Q9XYZ FN42"},
        {"<Q9XYZ> QJ4/Q1ABC RR73", "<Q9XYZ> Q7STU RR73", "<Q2DEF> QJ4/Q1ABC 73"},
    };
    std::vector<std::vector<std::string>> signals;
    for (const auto& messages : periods) {
        signals.emplace_back();
        for (std::size_t k = 0; k < messages.size(); ++k) {
            signals.back().push_back(std::to_string(600 + 500 * k) + " 0.1 -8 " + messages[k]);
        }
    }
    write_periods(path, signals, 80);
    const ProcessResult run = decode({path, "--start", "173000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "173000  -8  0.1  600 ~ CQ QJ4/Q1ABC\n"
                       "173000  -8  0.1 1100 ~ CQ Q9XYZ FN42\n"
                       "173015  -8  0.1  600 ~ <Q9XYZ> QJ4/Q1ABC RR73\n"
                       "173015  -8  0.1 1100 ~ <Q9XYZ> Q7STU RR73\n"
                       "173015  -8  0.1 1600 ~ <...> QJ4/Q1ABC 73\n");
    const ProcessResult json = decode({path, "--start", "173000", "--jsonl"});
    std::istringstream lines(json.out);
    std::string line;
    std::vector<std::pair<std::string, bool>> shown;
    while (std::getline(lines, line)) {
        const nlohmann::json object = nlohmann::json::parse(line);
        shown.emplace_back(object["message"], object["call_from_table"]);
    }
    const std::vector<std::pair<std::string, bool>> expected = {
        {"CQ QJ4/Q1ABC", false}, {"CQ Q9XYZ FN42", false}, {"<Q9XYZ> QJ4/Q1ABC RR73", true},
        {"<Q9XYZ> Q7STU RR73", true}, {"<...> QJ4/Q1ABC 73", false}};
    EXPECT_EQ(shown, expected);
    std::remove(path.c_str());
}

TEST_F(FourPeriods, EachPeriodStampedWithItsUtcTime)
{
    const ProcessResult run = decode({path(), "--start", "173000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected());
    // The same in full ISO form, and from standard input: a file, and a
    // pipe that libsndfile reads as the stream it is.
    EXPECT_EQ(decode({path(), "--start", "2026-12-16T17:30:00Z", "--jobs", "1"}).out, expected());
    EXPECT_EQ(decode({"--start", "173000"}, Stdout::File, path()).out, expected());
    const ProcessResult piped = run_program(
        "/bin/sh", {"-c", "cat '" + path() + "' | '" SKEDTONE_DECODE_PATH "' --start 173000 -"});
    EXPECT_EQ(piped.out, expected()) << piped.err;
    // Half a period late, every signal is cut in two: decoded where the
    // part in the period reaches, never stamped on the wrong period.
    const ProcessResult late = decode({path(), "--start", "173007.5", "--jsonl"});
    ASSERT_EQ(late.status, 0) << late.err;
    std::istringstream lines(late.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto d = nlohmann::json::parse(line);
        EXPECT_NE(d["time"], "2026-12-16T17:30:00Z") << line;  // the first period's signals are all past 7.5 s
    }
}

TEST_F(FourPeriods, JsonLinesPerDecodeAndOneArrayOnlyForOnePeriod)
{
    const ProcessResult run = decode({path(), "--start", "2026-12-16T17:30:00Z", "--jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::vector<nlohmann::json> decodes;
    while (std::getline(lines, line)) decodes.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(decodes.size(), 8u);
    EXPECT_EQ(decodes[6]["time"], "2026-12-16T17:30:45Z");
    EXPECT_EQ(decodes[6]["message"], "CQ Q4ABC FN42");
    EXPECT_EQ(decodes[6]["mode"], "FT8");
    EXPECT_EQ(decodes[6]["partial"], false);
    for (const char* key : {"file", "time", "mode", "message", "freq", "dt", "snr", "payload", "partial", "cut_short"}) {
        EXPECT_TRUE(decodes[0].contains(key)) << key;
    }
    // Two files with one --start are told apart by their names.
    const ProcessResult both = decode({path(), "-", "--start", "173000", "--jsonl"}, Stdout::File, path());
    ASSERT_EQ(both.status, 0) << both.err;
    std::istringstream both_lines(both.out);
    std::vector<std::string> files;
    while (std::getline(both_lines, line)) files.push_back(nlohmann::json::parse(line)["file"]);
    ASSERT_EQ(files.size(), 16u);
    EXPECT_EQ(std::count(files.begin(), files.end(), path()), 8);
    EXPECT_EQ(std::count(files.begin(), files.end(), "-"), 8);
    EXPECT_EQ(files.front(), path());
    EXPECT_EQ(files.back(), "-");
    // Cut 1.5 s short, the last period is covered in part, and says so; its
    // transmissions end before the cut and decode all the same.
    int rate = 0;
    std::vector<float> short_minute = read_wav(path(), rate);
    short_minute.resize(short_minute.size() - 18000);
    const std::string cut = scratch("cut.wav");
    write_wav(cut, short_minute, rate, nullptr);
    const ProcessResult partial = decode({cut, "--start", "173000", "--jsonl"});
    std::remove(cut.c_str());
    ASSERT_EQ(partial.status, 0);
    EXPECT_EQ(std::count(partial.out.begin(), partial.out.end(), '\n'), 8) << partial.out;
    EXPECT_NE(partial.out.find(R"("message":"CQ Q4ABC FN42","freq":1700.0,"dt":0.2,"snr":-10,"payload":)"), std::string::npos)
        << partial.out;
    const std::size_t last = partial.out.rfind("CQ Q4ABC FN42");
    EXPECT_NE(partial.out.find(R"("partial":true)", last), std::string::npos);
    // Only the last period is partial.
    EXPECT_GT(partial.out.find(R"("partial":true)"), partial.out.find("T17:30:45Z"));
    // --json is one array: for a minute, refused with a pointer to --jsonl.
    const ProcessResult array = decode({path(), "--json"});
    EXPECT_EQ(array.status, 251);
    EXPECT_EQ(array.out, "");
    EXPECT_NE(array.err.find("holds more than one receive period; --jsonl"), std::string::npos) << array.err;
}

// Raw PCM that ends in half a sample: what came before is decoded, then the
// fault is told with its status, however the pipe delivers the half sample:
// with the samples before it, or in a read of its own after a pause, as a
// slow writer gives it. One sample split across two writes is read whole.
TEST_F(FourPeriods, AStreamEndingInHalfASampleIsDecodedThenRefused)
{
    int rate = 0;
    const std::vector<float> minute = read_wav(path(), rate);
    const std::string raw = scratch("odd-end.raw");
    {
        std::ofstream file(raw, std::ios::binary);
        for (std::size_t i = 0; i < 2 * 180000; ++i) {
            const auto value = static_cast<std::int16_t>(std::lround(minute[i] * 32767.0f));
            file.put(static_cast<char>(value & 0xFF));
            file.put(static_cast<char>((value >> 8) & 0xFF));
        }
    }
    const std::string whole_samples = "cat '" + raw + "'";
    const std::string split_last = "head -c 719999 '" + raw + "'; sleep 0.3; tail -c 1 '" + raw + "'";
    const struct {
        std::string writer;
        bool ends_whole;
    } cases[] = {
        {"{ " + whole_samples + "; printf '\\001'; }", false},
        {"{ " + whole_samples + "; sleep 0.3; printf '\\001'; }", false},
        {"{ " + split_last + "; sleep 0.3; printf '\\001'; }", false},
        {"{ " + split_last + "; }", true},
    };
    for (const auto& c : cases) {
        const ProcessResult run =
            run_program("/bin/sh", {"-c", c.writer + " | '" SKEDTONE_DECODE_PATH "' --rate 12000 --start 173000"});
        EXPECT_EQ(run.status, c.ends_whole ? 0 : 251) << c.writer;
        EXPECT_EQ(run.out, expected().substr(0, expected().find("173030"))) << c.writer;
        EXPECT_EQ(run.err, c.ends_whole ? ""
                                        : "skedtone-decode: standard input ends in part of a sample: it is not whole "
                                          "16-bit PCM\n")
            << c.writer;
    }
    std::remove(raw.c_str());
}

TEST_F(FourPeriods, TheBroadcastExtensionTellsTheTime)
{
    int rate = 0;
    const std::vector<float> minute = read_wav(path(), rate);
    SF_BROADCAST_INFO bext{};
    std::memcpy(bext.origination_date, "2026-12-16", 10);
    std::memcpy(bext.origination_time, "17:30:00", 8);
    const std::string stamped = scratch("bext.wav");
    write_wav(stamped, minute, rate, &bext);
    EXPECT_EQ(decode({stamped}).out, expected());
    // --start says better.
    const ProcessResult later = decode({stamped, "--start", "180000", "--jsonl"});
    EXPECT_NE(later.out.find("T18:00:45Z"), std::string::npos) << later.out;
    std::remove(stamped.c_str());
}

TEST_F(FourPeriods, EveryRateAndLayoutDecodesAsTwelveKilohertzMono)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const std::string stereo = scratch("44100-stereo.wav");
    const std::string low = scratch("8000.wav");
    const std::string high = scratch("96000-24bit.wav");
    const std::string flac = scratch("48000.flac");
    const std::string quoted = "'" + path() + "' ";
    // The signal on the second channel, silence on the first.
    ASSERT_EQ(std::system(("sox " + quoted + "-r 44100 '" + stereo + "' remix 0 1").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + quoted + "-r 8000 '" + low + "'").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + quoted + "-r 96000 -b 24 '" + high + "'").c_str()), 0);
    ASSERT_EQ(std::system(("sox " + quoted + "-r 48000 '" + flac + "'").c_str()), 0);
    const ProcessResult second = decode({stereo, "--channel", "2", "--start", "173000"});
    EXPECT_EQ(second.out, expected());
    EXPECT_EQ(second.err, "skedtone-decode: " + stereo + " has 2 channels; decoding channel 2\n");
    const ProcessResult first = decode({stereo, "--start", "173000"});
    EXPECT_EQ(first.out, "");  // the silent channel
    EXPECT_NE(first.err.find("decoding channel 1"), std::string::npos);
    for (const std::string& file : {low, high, flac}) {
        EXPECT_EQ(decode({file, "--start", "173000"}).out, expected()) << file;
    }
    // Raw 32-bit floats at 22050 Hz through a pipe, and FLAC through a pipe.
    const ProcessResult raw = run_program("/bin/sh", {"-c", "sox " + quoted + "-r 22050 -t raw -e float -b 32 - | '" +
                                                                SKEDTONE_DECODE_PATH "' --rate 22050 --format f32le --start 173000"});
    EXPECT_EQ(raw.out, expected()) << raw.err;
    const ProcessResult flac_pipe = run_program("/bin/sh", {"-c", "cat '" + flac + "' | '" SKEDTONE_DECODE_PATH "' --start 173000"});
    EXPECT_EQ(flac_pipe.out, expected()) << flac_pipe.err;
    // Several files in turn, each from its own start.
    EXPECT_EQ(decode({low, high, "--start", "173000"}).out, expected() + expected());
    for (const std::string& file : {stereo, low, high, flac}) std::remove(file.c_str());
}

// A reader that has gone (a pipe into head) ends the program at the next
// period it cannot show, with the write failure's status, rather than
// decoding an endless stream for no one.
TEST(SkedtoneDecode, EndsWhenItsReaderHasGone)
{
    const std::string raw = scratch("endless.raw");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", raw, "--rate", "12000", "--seed", "3", "1500 0.2 -5 CQ Q1ABC FN42"}).status, 0);
    const ProcessResult run = run_program(
        "/bin/bash", {"-c", "while cat '" + raw + "'; do :; done | timeout 60 '" SKEDTONE_DECODE_PATH
                            "' --rate 12000 --start 000000 - | head -1; exit ${PIPESTATUS[1]}"});
    EXPECT_EQ(run.out, "000000  -5  0.2 1500 ~ CQ Q1ABC FN42\n");
    EXPECT_EQ(run.status, 252) << run.err;  // 124: still decoding after a minute
    EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos) << run.err;
    std::remove(raw.c_str());
}

// More threads than the system will start end the program with a line
// and its own status, not an abort: the threads that did start are joined.
TEST(SkedtoneDecode, ThreadsTheSystemWillNotStartAreToldNotAborted)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
    const std::string wav = scratch("threads.wav");
    ASSERT_EQ(run_program(SKEDTONE_SIM_PATH, {"-o", wav, "1500 0.2 -5 CQ Q1ABC FN42"}).status, 0);
    // 200 threads of 8 MiB stacks in 300 MB of address space.
    const ProcessResult run = run_program(
        "/bin/sh", {"-c", "ulimit -s 8192 && ulimit -v 300000 && exec '" SKEDTONE_DECODE_PATH "' --jobs 200 --start 000000 '" +
                              wav + "'"});
    std::remove(wav.c_str());
    EXPECT_EQ(run.status, 249) << run.err;
    EXPECT_NE(run.err.find("skedtone-decode: cannot go on decoding: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
}

// A live stream ends on Ctrl-C as at the end of its input: what came is
// decoded and the program exits 0, at once, with the stream still open.
TEST(SkedtoneDecode, LiveStreamEndsCleanlyOnInterrupt)
{
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = SKEDTONE_DECODE_PATH;
    std::string live = "--live";
    std::string rate = "--rate";
    std::string hz = "12000";
    std::string dash = "-";
    char* argv[] = {program.data(), live.data(), rate.data(), hz.data(), dash.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    const std::vector<char> second(2 * 12000, 1);
    ASSERT_EQ(write(input[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    // The program reads only once it is ready for the signal: wait until
    // the pipe is empty (however slow it starts, under a sanitizer too).
    const auto written = std::chrono::steady_clock::now();
    for (int unread = 1; unread > 0 && std::chrono::steady_clock::now() - written < std::chrono::seconds(30);) {
        ASSERT_EQ(ioctl(input[1], FIONREAD, &unread), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    int status = 0;
    // The period is decoded first: a bound that a program waiting for more
    // input exceeds, and one decoding under a sanitizer on a slow machine
    // does not.
    const auto asked = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);
            FAIL() << "still running 60 s after SIGINT";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(input[1]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SkedtoneDecode, CommandLineMistakes)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"a.wav", "--bogus"}, "--bogus"},
        {{"a.wav", "--low", "3000", "--high", "200"}, "--low and --high"},
        {{"a.wav", "--low"}, "--low"},
        {{"a.wav", "--json", "--jsonl"}, "--json and --jsonl"},
        {{"a.wav", "--rate", "7999"}, "--rate must be 8000 to 192000 Hz"},
        {{"a.wav", "--format", "s24le"}, "--format must be s16le or f32le"},
        {{"a.wav", "--channel", "0"}, "--channel counts from 1"},
        {{"a.wav", "--jobs", "0"}, "--jobs must be 1 to 256"},
        {{"a.wav", "b.wav", "--live"}, "--live reads one stream"},
        {{"-", "--live", "--start", "173000"}, "--live takes the time from the clock"},
        {{"a.wav", "--start", "17:30"}, "--start must be a UTC time"},
        {{"a.wav", "--mycall", "K1ABC/P"}, "--mycall must be a standard call without /P or /R: K1ABC/P"},
        {{"a.wav", "--mycall", "K1ABC", "--dxcall", "CQ"}, "--dxcall must be a standard call"},
        {{"a.wav", "--dxcall", "W9XYZ"}, "--dxcall needs --mycall"},
        {{"a.wav", "--budget", "0"}, "--budget must be more than 0"},
        {{"a.wav", "--budget", "nan"}, "--budget must be more than 0"},
    };
    for (const auto& [args, message] : cases) {
        const ProcessResult run = decode(args);
        EXPECT_EQ(run.status, 255) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    EXPECT_EQ(decode({"--help"}).status, 0);
    // --live on a recording, named or on standard input: it would be read
    // at once and placed by the clock, and nothing found.
    const std::string recording = scratch("live.raw");
    std::ofstream(recording, std::ios::binary) << std::string(48000 * 2, '\0');
    for (const auto& [args, stdin_path] : {std::pair{std::vector<std::string>{recording, "--live"}, std::string("/dev/null")},
                                          std::pair{std::vector<std::string>{"-", "--live"}, recording}}) {
        const ProcessResult run = decode(args, Stdout::File, stdin_path);
        EXPECT_EQ(run.status, 255) << run.err;
        EXPECT_NE(run.err.find("is a file, read at once: leave out --live"), std::string::npos) << run.err;
    }
    std::remove(recording.c_str());
    // No FILE reads standard input, but not from a terminal, where a user
    // typing the command alone would wait for nothing.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const ProcessResult typed = decode({}, Stdout::File, ptsname(terminal));
    close(terminal);
    EXPECT_EQ(typed.status, 255);
    EXPECT_NE(typed.err.find("no FILE given, and standard input is a terminal"), std::string::npos) << typed.err;
}

}  // namespace
