// skedtone-sim run as a process: the files it writes, read back with
// libsndfile, against the library's own rendering.

#include "channel/channel.hpp"
#include "coding/coding.hpp"
#include "message/message.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace skedtone;
using namespace skedtone::testing;

// Standard input defaults to /dev/null, so a run that reads it meets end of file at once instead
// of waiting on the terminal. A test that feeds a signal list passes its own path.
ProcessResult sim(const std::vector<std::string>& args, const std::string& stdin_path = "/dev/null")
{
    return run_program(SKEDTONE_SIM_PATH, args, Stdout::File, stdin_path);
}

// The process id keeps test programs running at the same time apart. Within one process the same
// name gives the same path again, so each test has to remove what it made.
std::string scratch(const std::string& name)
{
    return ::testing::TempDir() + "skedtone-sim-" + std::to_string(getpid()) + "-" + name;
}

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
};

// A file that cannot be opened is recorded as a failure and comes back as an empty Audio with rate
// 0. ADD_FAILURE stands in for an ASSERT, which cannot be used in a function that returns a value.
// Callers that index the samples need to know how many there are.
Audio read_audio(const std::string& path)
{
    // libsndfile wants the format field to be zero before it opens a file for reading, unless the
    // file is raw.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    // One sample per frame is the whole file only when it is mono, which is what the first test
    // checks through the channel count.
    audio.samples.resize(static_cast<std::size_t>(info.frames));
    sf_read_short(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// The unit rendering of a message, as the library renders it at a rate.
std::vector<float> unit_waveform(const char* message, const Mode& mode, float frequency, int rate)
{
    Payload77 payload;
    // EXPECT and not ASSERT, again because the function returns a value.
    EXPECT_EQ(encode_message_text(payload, message), PackResult::Packed);
    ToneSequence tones{};
    make_tones(mode.id, payload, tones);
    const auto count = static_cast<std::size_t>(mode.tone_count);
    // The waveform is exactly its symbols long, with no silence around it. For FT8 at 12000 Hz, 79
    // tones of 0.16 s make 79 * 1920 = 151680 samples. Placing it in the period is left to the
    // caller.
    std::vector<float> out(count * static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.symbol_period)));
    // Only the first tone_count entries of the sequence belong to this mode, so the span is cut to
    // them.
    render_gfsk_waveform(std::span(tones).first(count), frequency, mode.bandwidth_time, mode.symbol_period, rate, out);
    return out;
}

// Without noise the file can be predicted sample by sample: the unit waveform is rendered here,
// scaled, shifted to its start and rounded, and has to match exactly. Any change of rounding,
// scaling or placement in the program shows up as a difference of at least one step.
TEST(SkedtoneSim, ALoneNoiseFreeSignalIsTheLibrarysRenderingScaled)
{
    struct Case {
        int rate;
        const Mode& mode;
        double dt;
    };
    // The cases cover both modes at both rates, with DT positive, negative and zero. DT counts
    // from half a second into the period, so 0.3 at 12000 Hz starts at sample 9600 and -0.2 at
    // 48000 Hz at sample 14400.
    for (const Case& c : {Case{12000, FT8_MODE, 0.3}, Case{48000, FT8_MODE, -0.2}, Case{48000, FT4_MODE, 1.0},
                          Case{12000, FT4_MODE, 0.0}}) {
        SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.rate));
        const std::string path = scratch("lone.wav");
        char signal[80];
        std::snprintf(signal, sizeof signal, "1234.5 %g -8 CQ Q1ABC FN42", c.dt);
        // A signal is a single argument holding FREQ, DT, SNR and then the message, which may
        // itself contain spaces.
        std::vector<std::string> args = {"-o", path, "--no-noise", "--rate", std::to_string(c.rate), signal};
        if (c.mode.id == ModeId::FT4) args.push_back("--ft4");
        const ProcessResult run = sim(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio audio = read_audio(path);
        std::remove(path.c_str());
        EXPECT_EQ(audio.rate, c.rate);
        EXPECT_EQ(audio.channels, 1);
        // This has to stop the test: the loop below runs over the samples that were read, and
        // would pass without comparing anything if there were none.
        ASSERT_EQ(audio.samples.size(), period_sample_count(c.mode, c.rate));

        const auto unit = unit_waveform("CQ Q1ABC FN42", c.mode, 1234.5f, c.rate);
        // The SNR sets the amplitude even when no noise is written. The command names no level, so
        // 0.02 has to agree with what the program uses by itself.
        const auto amplitude = static_cast<float>(signal_amplitude(-8.0, 0.02, c.rate));
        const std::int64_t first = first_sample(c.dt, c.rate);
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(audio.samples.size()); ++k) {
            // Signed arithmetic, because j is negative before the signal starts. There and after
            // its end the expected value is 0, so the program must write true silence around the
            // signal.
            const std::int64_t j = k - first;
            const float value =
                j >= 0 && j < static_cast<std::int64_t>(unit.size()) ? amplitude * unit[static_cast<std::size_t>(j)] : 0.0f;
            // ASSERT ends the test at the first wrong sample, where EXPECT could report every
            // sample of the period.
            ASSERT_EQ(audio.samples[static_cast<std::size_t>(k)], std::lround(value * 32767.0f)) << "sample " << k;
        }
    }
}

// The SNR measured in the file by fitting the known waveform: its amplitude
// by least squares, the noise from what is left. One period measures the
// amplitude of a -20 dB signal to about 0.35 dB, so the mean power of ten
// periods with their own seeds is held to 0.3 dB.
TEST(SkedtoneSim, SnrInTheFileIsTheOneAsked)
{
    // The message, frequency and rate are the same in every run below, so one waveform serves them
    // all. They must stay in step with the signal text passed to the program.
    const auto unit = unit_waveform("Q1ABC Q9XYZ R-10", FT8_MODE, 1000.0f, 12000);
    double unit_energy = 0.0;
    for (const float w : unit) unit_energy += static_cast<double>(w) * w;
    for (const double snr : {-10.0, -20.0}) {
        double signal_power = 0.0;
        double noise_power = 0.0;
        // Averaging ten independent measurements shrinks a spread of 0.35 dB by the square root of
        // 10, to about 0.11 dB, which leaves room inside the 0.3 dB tolerance. Fixed seeds make
        // the outcome repeatable.
        for (int seed = 1; seed <= 10; ++seed) {
            const std::string path = scratch("snr.wav");
            char signal[80];
            std::snprintf(signal, sizeof signal, "1000 0.4 %g Q1ABC Q9XYZ R-10", snr);
            const ProcessResult run = sim({"-o", path, "--seed", std::to_string(seed), signal});
            ASSERT_EQ(run.status, 0) << run.err;
            const Audio audio = read_audio(path);
            std::remove(path.c_str());
            const std::int64_t first = first_sample(0.4, 12000);
            double correlation = 0.0;
            // No bounds check is needed because the whole signal lies inside the period: DT 0.4
            // starts it at sample 10800, and 10800 + 151680 = 162480 is below the 180000 samples
            // of 15 s.
            for (std::size_t j = 0; j < unit.size(); ++j) {
                correlation += audio.samples[static_cast<std::size_t>(first) + j] / 32767.0 * unit[j];
            }
            // Least squares for a single known shape: the sum of x * w divided by the sum of w *
            // w. Noise uncorrelated with the waveform averages out of it.
            const double amplitude = correlation / unit_energy;
            double residual = 0.0;
            // The residual is taken over the whole period, including the parts before and after
            // the signal where nothing is subtracted, so it is divided by the full sample count.
            for (std::size_t k = 0; k < audio.samples.size(); ++k) {
                const std::int64_t j = static_cast<std::int64_t>(k) - first;
                const double fitted =
                    j >= 0 && j < static_cast<std::int64_t>(unit.size()) ? amplitude * unit[static_cast<std::size_t>(j)] : 0.0;
                const double left = audio.samples[k] / 32767.0 - fitted;
                residual += left * left;
            }
            // Powers are averaged, not decibels or amplitudes. The square roots are taken once,
            // after the last seed.
            signal_power += amplitude * amplitude;
            noise_power += residual / static_cast<double>(audio.samples.size());
        }
        // The divisor 10.0 is the number of seeds in the loop above and has to change with it.
        const double measured = snr_of(std::sqrt(signal_power / 10.0), std::sqrt(noise_power / 10.0), 12000);
        EXPECT_NEAR(measured, snr, 0.3) << "asked " << snr << " dB";
    }
}

TEST(SkedtoneSim, TheSameCommandWritesTheSameFile)
{
    const std::string a = scratch("a.wav");
    const std::string b = scratch("b.wav");
    const std::string c = scratch("c.flac");
    const std::vector<std::string> signals = {"1500 0.1 -15 CQ Q1ABC FN42", "800 -0.3 3 TNX ALL 73 GL"};
    auto args = [&](const std::string& path, const std::string& seed) {
        std::vector<std::string> all = {"-o", path, "--seed", seed};
        all.insert(all.end(), signals.begin(), signals.end());
        return all;
    };
    ASSERT_EQ(sim(args(a, "42")).status, 0);
    ASSERT_EQ(sim(args(b, "42")).status, 0);
    EXPECT_EQ(read_file(a), read_file(b));
    // This overwrites b, so the comparison after it sets seed 42 in a against seed 43 in b.
    ASSERT_EQ(sim(args(b, "43")).status, 0);
    EXPECT_NE(read_file(a), read_file(b));
    // FLAC holds the same samples.
    ASSERT_EQ(sim(args(c, "42")).status, 0);
    EXPECT_EQ(read_file(c).substr(0, 4), "fLaC");
    // FLAC is lossless, so the samples must be equal although the bytes of the two files are not.
    EXPECT_EQ(read_audio(c).samples, read_audio(a).samples);
    for (const auto& path : {a, b, c}) std::remove(path.c_str());
}

TEST(SkedtoneSim, TruthRecordsEverySignalAsPlaced)
{
    const std::string audio = scratch("truth.wav");
    const std::string truth = scratch("truth.json");
    const std::string list = scratch("list.txt");
    // The list mixes in a comment and a blank line, neither of which counts as a signal. The
    // temporary stream closes at the end of the statement, so the text is on disk before the
    // program starts.
    std::ofstream(list) << "# two more\n1200 -0.5 0 QRZ QJ4/Q1ABC FN42AB\n\n2000 1.2 -20 TNX ALL 73 GL\n";
    const ProcessResult run = sim({"-o", audio, "--ft4", "--truth", truth, "--signals", list, "700 0 -5 CQ Q1ABC FN42"});
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 tests for a prefix. The figures follow from the mode: 7.5 s * 12000 Hz
    // = 90000 samples.
    EXPECT_EQ(run.err.rfind("OK 3 signals, FT4 period 7.50 s, 90000 samples at 12000 Hz", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    const auto json = nlohmann::json::parse(read_file(truth));
    EXPECT_EQ(json["mode"], "FT4");
    EXPECT_EQ(json["rate"], 12000);
    ASSERT_EQ(json["signals"].size(), 3u);
    // Signals given as arguments come before those of the list, even though --signals stands
    // earlier on the command line: 700 Hz is entry 0, 1200 Hz entry 1 and 2000 Hz entry 2.
    const auto& first = json["signals"][0];
    EXPECT_EQ(first["message"], "CQ Q1ABC FN42");
    EXPECT_EQ(first["payload"], "00 00 00 20 56 F1 B4 8A 19 88");
    // DT 0 means half a second into the period: 0.5 * 12000 = 6000.
    EXPECT_EQ(first["first_sample"], 6000);
    EXPECT_EQ(first["tones"].size(), 105u);
    EXPECT_EQ(first["freq"], 700.0);
    const auto& hashed = json["signals"][1];
    // What is received differs from what was typed: the compound call turns into <...> and the
    // six-character locator is cut to four.
    EXPECT_EQ(hashed["received"], "QRZ <...> FN42");
    // DT -0.5 cancels the half second, which puts the signal at the very first sample.
    EXPECT_EQ(hashed["first_sample"], 0);
    EXPECT_EQ(json["signals"][2]["snr"], -20.0);
    EXPECT_EQ(first["channel"]["fading"], "none");
    EXPECT_EQ(first["channel"]["paths"], 0);
    for (const auto& path : {audio, truth, list}) std::remove(path.c_str());
}

// Through a CCIR channel, drifting, recorded by a slow clock: the truth says
// so for every signal, the same command writes the same file, another seed
// fades otherwise, and the decoder still reads a strong signal.
TEST(SkedtoneSim, SignalsCrossTheChannelAsAsked)
{
    const std::string audio = scratch("moderate.wav");
    const std::string again = scratch("moderate-again.wav");
    const std::string other = scratch("moderate-other.wav");
    const std::string truth = scratch("moderate.json");
    // The three runs share one truth path, so the JSON read below is that of the last run, with
    // seed 6. That is enough, since the fields checked are settings and do not depend on the seed.
    const std::vector<std::string> args = {"--fading", "moderate", "--drift", "1.5", "--clock", "300", "--truth", truth,
                                           "1000 0.2 -6 CQ Q1ABC FN42", "2000 0.1 -8 Q9XYZ Q1ABC R-07"};
    const auto with_output = [&](const std::string& path, const std::string& seed) {
        std::vector<std::string> all = {"-o", path, "--seed", seed};
        all.insert(all.end(), args.begin(), args.end());
        return sim(all);
    };
    ASSERT_EQ(with_output(audio, "5").status, 0);
    ASSERT_EQ(with_output(again, "5").status, 0);
    ASSERT_EQ(with_output(other, "6").status, 0);
    EXPECT_EQ(read_file(audio), read_file(again));
    EXPECT_NE(read_file(audio), read_file(other));
    const auto json = nlohmann::json::parse(read_file(truth));
    for (const auto& signal : json["signals"]) {
        EXPECT_EQ(signal["channel"]["fading"], "moderate");
        EXPECT_EQ(signal["channel"]["paths"], 2);
        EXPECT_EQ(signal["channel"]["doppler_spread"], 0.5);
        // The delay is recorded in seconds: 0.001 is the 1 ms between the two paths.
        EXPECT_EQ(signal["channel"]["delay"], 0.001);
        EXPECT_EQ(signal["channel"]["drift"], 1.5);
        EXPECT_EQ(signal["channel"]["clock_ppm"], 300.0);
    }
    // The decoder reads the run with seed 5, so its fading is the same each time. A change in how
    // random numbers are drawn gives other fades and may change what can be decoded.
    const ProcessResult decoded = run_program(SKEDTONE_DECODE_PATH, {audio});
    EXPECT_NE(decoded.out.find("CQ Q1ABC FN42"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("Q9XYZ Q1ABC R-07"), std::string::npos) << decoded.out;
    for (const auto& path : {audio, again, other, truth}) std::remove(path.c_str());
}

// Every refusal: a clear line, its status, and no file left behind.
TEST(SkedtoneSim, RefusesWithOneLineAndWritesNothing)
{
    const std::string path = scratch("refused.wav");
    const std::string truth = scratch("refused.json");
    const std::string bad_list = scratch("bad-list.txt");
    // The bad line is the third. The comment line is counted too, so that the number in the error
    // is the one an editor shows.
    std::ofstream(bad_list) << "1500 0 -10 CQ Q1ABC FN42\n# fine so far\n1500 0 loud CQ\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The status tells the kinds of refusal apart: 255 for a bad command line or signal list, 254
    // for a message that cannot be packed, 252 for a file that cannot be read or written. Several
    // option cases give no signal at all, so the bad option has to be reported ahead of that. The
    // limits are probed just past the edge: 18446744073709551616 is 2^64, one more than a 64-bit
    // seed holds. With --ft4, DT -6 starts 5.5 s before the period, and the 5.04 s signal ends
    // before it begins.
    const Case cases[] = {
        {{"1500 0 -10 CQ Q1ABC FN42"}, 255, "-o FILE is required"},
        {{"-o", path, "--bogus"}, 255, "--bogus"},
        {{"-o", path, "--rate", "44100"}, 255, "--rate is 12000 or 48000, not 44100"},
        {{"-o", path, "--fading", "stormy"}, 255, "--fading is good, moderate, poor, flutter or rayleigh:HZ"},
        {{"-o", path, "--fading", "rayleigh:0"}, 255, "not rayleigh:0"},
        {{"-o", path, "--drift", "101"}, 255, "--drift must be -100 to 100 Hz"},
        {{"-o", path, "--clock", "20000"}, 255, "--clock must be -10000 to 10000 ppm"},
        {{"-o", path, "--seed", "minus"}, 255, "--seed"},
        {{"-o", path, "--seed", "-1"}, 255, "--seed takes a whole number from 0 to 18446744073709551615, not -1"},
        {{"-o", path, "--seed", "18446744073709551616"}, 255, "not 18446744073709551616"},
        {{"-o", scratch("refused.mp3"), "1500 0 -10 CQ Q1ABC FN42"}, 255, "the extension names no format"},
        {{"-o", "-", "--truth", "-", "1500 0 -10 CQ Q1ABC FN42"}, 255, "cannot both write to standard output"},
        {{"-o", ::testing::TempDir(), "1500 0 -10 CQ Q1ABC FN42"}, 252, "Is a directory"},
        {{"-o", path, "1500 0 -10"}, 255, "SIGNAL 1 (\"1500 0 -10\"): no MESSAGE"},
        {{"-o", path, "1500 0 -10 CQ Q1ABC", "15OO 0 -10 CQ"}, 255, "SIGNAL 2 (\"15OO 0 -10 CQ\"): FREQ \"15OO\""},
        {{"-o", path, "--signals", bad_list}, 255, "line 3 (\"1500 0 loud CQ\"): SNR \"loud\" is no number"},
        {{"-o", path, "--signals", scratch("missing.txt")}, 252, "skedtone-sim: cannot read"},
        {{"-o", path, "5990 0 -10 CQ Q1ABC FN42"}, 255, "FREQ 5990 Hz puts the signal"},
        {{"-o", path, "0 0 -10 CQ Q1ABC FN42"}, 255, "FREQ 0 Hz"},
        {{"-o", path, "1500 0 99 CQ Q1ABC FN42"}, 255, "SNR 99 dB is outside -60 to +60 dB"},
        {{"-o", path, "1500 15 -10 CQ Q1ABC FN42"}, 255, "DT 15 s puts the whole signal outside the 15 s period"},
        {{"-o", path, "--ft4", "1500 -6 -10 CQ Q1ABC FN42"}, 255, "outside the 7.5 s period"},
        {{"-o", path, "1500 0 -10 cq q1abc"}, 254, "cannot pack message \"cq q1abc\""},
        {{"-o", path, "--truth", truth, "1500 0 -10 \x1B[2J and far too long"}, 254, "\\x1B[2J"},
        {{"-o", scratch("no-such-dir/x.wav"), "1500 0 -10 CQ Q1ABC FN42"}, 252, "skedtone-sim: cannot write"},
    };
    for (const Case& c : cases) {
        const ProcessResult run = sim(c.args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one line, also when the message quoted in it holds an escape character: the
        // last-but-one case expects that to be printed as the text \x1B, so it cannot act on the
        // terminal.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.message;
        EXPECT_FALSE(std::filesystem::exists(truth)) << c.message;
    }
    // Nor any temporary file beside the destination.
    for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
        EXPECT_EQ(entry.path().string().find("refused.wav.partial"), std::string::npos) << entry.path();
    }
    std::remove(bad_list.c_str());
}

TEST(SkedtoneSim, ReadsSignalsFromStandardInputAndWarnsBeforeClipping)
{
    const std::string list = scratch("stdin.txt");
    {
        // The inner block closes the stream, so the whole list is written out before the program
        // reads it as its standard input.
        std::ofstream out(list);
        // The frequencies run from 300 to 300 + 90 * 24 = 2460 Hz. At 90 Hz apart the FT8 signals,
        // about 50 Hz wide, do not overlap, yet at +20 dB each their sum goes beyond full scale.
        for (int i = 0; i < 25; ++i) out << 300 + 90 * i << " 0 20 CQ Q1ABC FN42\n";
    }
    const std::string path = scratch("loud.wav");
    const ProcessResult run = sim({"-o", path, "--signals", "-", "--no-noise"}, list);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: the signals would clip"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("OK 25 signals"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("peak 0.0 dBFS"), std::string::npos) << run.err;
    std::int16_t peak = 0;
    for (const auto sample : read_audio(path).samples) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(sample)));
    // Full scale is 32767, matching the 0.0 dBFS in the report.
    EXPECT_EQ(peak, 32767);
    std::remove(path.c_str());
    std::remove(list.c_str());
}

// An endless or huge signal list is refused after 1 MiB, in bounded memory:
// the run is given 256 MiB of address space (not under AddressSanitizer,
// whose shadow memory alone needs more).
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* MEMORY_LIMIT = "";
#else
// ulimit -v counts in KiB: 262144 * 1024 bytes are 256 MiB. The trailing semicolon lets the text
// stand in front of the command in the same shell, which hands the limit on to the program.
constexpr const char* MEMORY_LIMIT = "ulimit -v 262144; ";
#endif

TEST(SkedtoneSim, RefusesAnEndlessSignalListInBoundedMemory)
{
    const std::string path = scratch("endless.wav");
    // exec replaces the shell with the program, so the status that comes back is the program's
    // own. "$@" passes the arguments of each case on unchanged, spaces included.
    const std::string command =
        std::string(MEMORY_LIMIT) + "exec \"" + SKEDTONE_SIM_PATH + "\" -o \"" + path + "\" \"$@\"";
    const std::string list = scratch("long-list.txt");
    {
        std::ofstream out(list);
        // One signal more than the limit of 10000. At 25 bytes a line the list is about 250 kB,
        // well below 1 MiB, so it is the count that is refused and not the size.
        for (int i = 0; i < 10001; ++i) out << "1500 0 -10 CQ Q1ABC FN42\n";
    }
    struct Case {
        std::vector<std::string> args;
        std::string stdin_path;
        std::string message;
    };
    // /dev/zero never ends and never contains a newline, so the limit has to hold while a single
    // line is still being read. It is tried both as a named file and as standard input.
    const Case cases[] = {
        {{"--signals", "/dev/zero"}, "/dev/null", "is longer than 1 MiB"},
        {{"--signals", "-"}, "/dev/zero", "the signal list standard input is longer than 1 MiB"},
        {{"--signals", list}, "/dev/null", "10001 signals given; a period takes at most 10000"},
    };
    for (const Case& c : cases) {
        // After -c and its command the shell takes the next word as $0. The "sh" fills that place;
        // without it the first argument of the case would be missing from "$@".
        std::vector<std::string> args = {"-c", command, "sh"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = run_program("/bin/sh", args, Stdout::File, c.stdin_path);
        EXPECT_EQ(run.status, 255) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    std::remove(list.c_str());
}

// What -o names is written as what it is: a new or regular file replaced
// whole with its permissions kept, a FIFO or device written through, a
// symbolic link followed, "-" to standard output.
class SkedtoneSimDestination : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch("destination");
        // A folder left by an earlier process with the same id would make the tests start from old
        // files.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        reference_ = dir_ + "/reference.wav";
        // The reference is made without --seed, and the tests compare other runs with it byte for
        // byte, so the program has to use the same noise each time no seed is given. If this run
        // fails, the test body is skipped but TearDown still cleans up.
        ASSERT_EQ(sim({"-o", reference_, SIGNAL}).status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static constexpr const char* SIGNAL = "1500 0 -10 CQ Q1ABC FN42";
    std::string dir_;
    std::string reference_;
};

TEST_F(SkedtoneSimDestination, AnExistingFileKeepsItsModeAndASymlinkIsFollowed)
{
    const std::string file = dir_ + "/kept.wav";
    std::ofstream(file) << "old";
    // Mode 0640 is neither the 0644 a new file gets under the common umask 022 nor the 0600
    // typical of temporary files, so finding it afterwards shows that it was carried over.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_EQ(sim({"-o", file, SIGNAL}).status, 0);
    EXPECT_EQ(read_file(file), read_file(reference_));
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);

    const std::string target = dir_ + "/target.wav";
    const std::string link = dir_ + "/link.wav";
    std::ofstream(target) << "old";
    // The link target is relative and so resolves against the folder of the link, not the working
    // directory of the program.
    std::filesystem::create_symlink("target.wav", link);
    ASSERT_EQ(sim({"-o", link, SIGNAL}).status, 0);
    // is_symlink looks at the link itself, so this fails if the link was replaced by a regular
    // file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), read_file(reference_));

    // A dangling link names the file to create.
    const std::string dangling = dir_ + "/dangling.wav";
    std::filesystem::create_symlink("created.wav", dangling);
    ASSERT_EQ(sim({"-o", dangling, SIGNAL}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(read_file(dir_ + "/created.wav"), read_file(reference_));
}

TEST_F(SkedtoneSimDestination, AFifoIsWrittenThrough)
{
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // The reader has to run alongside the program: opening a FIFO blocks each side until the other
    // has opened it too.
    std::thread reader([&] { received = read_file(fifo); });
    const ProcessResult run = sim({"-o", fifo, SIGNAL});
    // Should the program never have opened the FIFO, the reader still waits
    // for a writer: one that writes nothing lets it go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
    // The thread writes to received, which may be read only after the join.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(received, read_file(reference_));
}

TEST_F(SkedtoneSimDestination, ADeviceIsWrittenThroughAndNeverReplaced)
{
    if (geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    // A private /dev/full and /dev/null, made in the scratch folder.
    const std::string full = dir_ + "/full";
    const std::string null = dir_ + "/null";
    // On Linux, character device 1, 7 is /dev/full, where writes fail with ENOSPC, and 1, 3 is
    // /dev/null.
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const ProcessResult refused = sim({"-o", full, SIGNAL});
    EXPECT_EQ(refused.status, 252);
    EXPECT_NE(refused.err.find("No space left on device"), std::string::npos) << refused.err;
    EXPECT_TRUE(std::filesystem::is_character_file(full));
    // Audio and truth may name the same device; the refusal of a shared destination tested above
    // concerns standard output.
    const ProcessResult written = sim({"-o", null, "--truth", null, SIGNAL});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(std::filesystem::is_character_file(null));
}

TEST_F(SkedtoneSimDestination, DashIsStandardOutputAndTheExtensionNamesTheFormat)
{
    const ProcessResult piped = sim({"-o", "-", SIGNAL});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The comparison includes the WAV header, so its size fields have to be right on standard
    // output as well.
    EXPECT_EQ(piped.out, read_file(reference_));
    // A program that took "-" for a file name would have left one in the working directory.
    EXPECT_FALSE(std::filesystem::exists("-"));

    const std::vector<std::int16_t> samples = read_audio(reference_).samples;
    // Raw: the samples alone, 16-bit little-endian, at the rate asked.
    const std::string raw = dir_ + "/period.RAW";
    ASSERT_EQ(sim({"-o", raw, "--rate", "12000", SIGNAL}).status, 0);
    const std::string bytes = read_file(raw);
    ASSERT_EQ(bytes.size(), 2 * samples.size());
    // The samples are compared as they lie in memory, which is the little-endian order of the file
    // on a little-endian host.
    EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
    // Without a rate, raw is written at 48000 Hz, as skedtone-decode takes
    // headerless audio: the two agree with no option, as on the WAV.
    const std::string raw48 = dir_ + "/period48.raw";
    const ProcessResult written = sim({"-o", raw48, SIGNAL});
    ASSERT_EQ(written.status, 0);
    EXPECT_NE(written.err.find("at 48000 Hz"), std::string::npos) << written.err;
    // Four times the rate of the WAV gives four times the samples at two bytes each, hence 8 bytes
    // per sample of the reference.
    EXPECT_EQ(read_file(raw48).size(), 8 * samples.size());
    const ProcessResult from_raw = run_program(SKEDTONE_DECODE_PATH, {raw48});
    const ProcessResult from_wav = run_program(SKEDTONE_DECODE_PATH, {reference_});
    ASSERT_EQ(from_raw.status, 0) << from_raw.err;
    // Shows that something was decoded, so the next comparison is not one of two empty results.
    EXPECT_NE(from_raw.out.find("CQ"), std::string::npos) << from_raw.out;
    // The first seven characters of each output are left out; the rest has to agree between the
    // two rates.
    EXPECT_EQ(from_raw.out.substr(7), from_wav.out.substr(7));
    // FLAC in any case, and Ogg Vorbis: what libsndfile reads back.
    const std::string flac = dir_ + "/period.Flac";
    ASSERT_EQ(sim({"-o", flac, SIGNAL}).status, 0);
    EXPECT_EQ(read_file(flac).substr(0, 4), "fLaC");
    EXPECT_EQ(read_audio(flac).samples, samples);
    const std::string ogg = dir_ + "/period.ogg";
    ASSERT_EQ(sim({"-o", ogg, SIGNAL}).status, 0);
    EXPECT_EQ(read_file(ogg).substr(0, 4), "OggS");
    // Vorbis is lossy, so only the length can be compared, not the samples.
    EXPECT_EQ(read_audio(ogg).samples.size(), samples.size());
}

}  // namespace
