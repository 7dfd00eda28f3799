// The bounded readers of the programs' audio input.

#include "audio/audio_file.hpp"
#include "audio/audio_stream.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace skedtone {
namespace {

// Feeds byte strings and generated recordings to the two audio readers and checks what they return
// and how much they accept. Input up to the limit is read whole, while longer input gets a result
// of its own in place of a shortened array. Each test walks a table of cases. The recordings are
// made by write_tone at paths from scratch, and the tests that write files remove them at the end.
TEST(PcmReader, ReadsAtMostTheLimitPlusOneByte)
{
    struct Case {
        const char* what;
        // Built with an explicit length where the bytes include zeros, since a plain literal would
        // end at the first one.
        std::string bytes;
        // Counted in samples of two bytes: a limit of 3 allows 6 bytes.
        std::size_t limit;
        audio::PcmRead result;
        std::vector<std::int16_t> samples;
    };
    // Samples are little-endian: FF 7F is 32767 and 00 80 is -32768. Seven bytes are both odd and
    // over the limit of 6, and the answer is TooLong; OddLength is for input within the limit,
    // such as 5 bytes.
    const Case cases[] = {
        {"exactly the limit", std::string("\x01\x00\xFF\x7F\x00\x80", 6), 3, audio::PcmRead::Complete, {1, 32767, -32768}},
        {"below the limit", std::string("\x02\x01", 2), 3, audio::PcmRead::Complete, {0x0102}},
        {"empty", "", 3, audio::PcmRead::Complete, {}},
        {"one byte too many", std::string(7, '\0'), 3, audio::PcmRead::TooLong, {}},
        {"far too many", std::string(1000, '\0'), 3, audio::PcmRead::TooLong, {}},
        {"odd", std::string(5, '\0'), 3, audio::PcmRead::OddLength, {}},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        // fmemopen may refuse a size of 0, so the empty case reads /dev/null, which ends at once.
        std::FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::int16_t> samples;
        // With a limit of 3 the position may reach 7 at most: the seventh byte is enough to tell
        // too long from exactly full, even when 1000 are waiting.
        EXPECT_EQ(audio::read_pcm_samples(file, c.limit, samples), c.result) << c.what;
        // The stream was read no further than one byte past the limit.
        EXPECT_LE(std::ftell(file), static_cast<long>(2 * c.limit + 1)) << c.what;
        std::fclose(file);
        if (c.result == audio::PcmRead::Complete) {
            EXPECT_EQ(samples, c.samples) << c.what;
        }
    }
}

std::string scratch(const std::string& name)
{
    // The process id keeps test runs going on at the same time from writing over each other's
    // files.
    return ::testing::TempDir() + "audio-file-" + std::to_string(getpid()) + "-" + name;
}

// A mono file of `seconds` of a 1 kHz tone at half scale, as libsndfile
// writes `format`.
void write_tone(const std::string& path, int format, int rate, double seconds)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failure here returns from write_tone only; the calling test carries on.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // 15 s at 48000 Hz is 720000 samples. 0 s gives none, which leaves a file with a header and no
    // audio.
    std::vector<float> samples(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate));
    }
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the header and flushes the data, so it has to come before anything reads
    // the file.
    sf_close(file);
}

// A whole period is read whatever the width of its samples, and a longer
// one is refused, never cut.
TEST(ReceiveAudio, ReadsEverySampleWidthWholeAndRefusesMore)
{
    struct Case {
        const char* what;
        int format;
        int rate;
    };
    const Case cases[] = {
        {"16-bit at 12000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 12000},
        {"16-bit at 48000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000},
        {"24-bit at 48000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000},
        {"32-bit at 48000 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 48000},
        {"float at 48000 Hz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000},
        {"double at 48000 Hz", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000},
        {"24-bit FLAC at 48000 Hz", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000},
    };
    // One path serves every case, each write replacing the last. The FLAC case uses it too, as the
    // format comes from SF_INFO and not from the name.
    const std::string path = scratch("width.wav");
    for (const Case& c : cases) {
        write_tone(path, c.format, c.rate, 15.0);
        std::vector<float> samples;
        const audio::AudioRead whole = audio::read_receive_audio(path, false, 15.0, samples);
        EXPECT_EQ(whole.problem, audio::AudioProblem::None) << c.what << ": " << whole.message;
        // The result is at 12000 Hz whatever the file's rate: 15 x 12000 = 180000. There a 1 kHz
        // tone has 12 samples a cycle, so samples 90000 and 90003 are a quarter cycle apart, and
        // their magnitudes add up to between 0.5 and 0.71 at any phase.
        EXPECT_EQ(samples.size(), 180000u) << c.what;
        // The tone's level arrives: the middle of the period is not silence.
        EXPECT_NEAR(std::fabs(samples[90000]) + std::fabs(samples[90003]), 0.7, 0.3) << c.what;

        write_tone(path, c.format, c.rate, 15.5);
        const audio::AudioRead longer = audio::read_receive_audio(path, false, 15.0, samples);
        EXPECT_EQ(longer.problem, audio::AudioProblem::NoPeriod) << c.what;
        EXPECT_NE(longer.message.find("longer than one receive period"), std::string::npos) << longer.message;
        // The vector still held the 180000 samples of the read before, so a refusal has to empty
        // it.
        EXPECT_TRUE(samples.empty());
    }
    std::remove(path.c_str());
}

// A float file's samples past full scale are clipped to it, as a 16-bit
// file's would be, and those that are no number are silence: the reader
// gives full scale only, whatever the file holds (or a corrupt MPEG frame
// decodes to).
TEST(ReceiveAudio, ClipsAFloatFilesSamplesToFullScale)
{
    const std::string path = scratch("loud.wav");
    SF_INFO info{};
    info.samplerate = 12000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float written[] = {NAN, INFINITY, -INFINITY, 3.0f, -5.0f, 0.25f, 1.0f};
    sf_write_float(file, written, 7);
    sf_close(file);
    std::vector<float> samples;
    const audio::AudioRead read = audio::read_receive_audio(path, false, 15.0, samples);
    ASSERT_EQ(read.problem, audio::AudioProblem::None) << read.message;
    EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.25f, 1.0f}));
    std::remove(path.c_str());
}

// Input with no samples, or text, holds no period; as raw PCM, forced,
// text is samples like any bytes.
TEST(ReceiveAudio, NothingOrTextIsNoPeriod)
{
    const std::string header_only = scratch("header-only.wav");
    write_tone(header_only, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 12000, 0.0);
    const std::string empty = scratch("empty");
    // The temporary stream creates the file and closes it at the end of the statement.
    std::ofstream{empty};
    const std::string text = scratch("notes.txt");
    // 46 bytes, an even number, so read as raw PCM they make 23 whole samples.
    std::ofstream(text) << "1500 0 -10 CQ Q1ABC FN42\nand some more words!\n";
    struct Case {
        std::string path;
        bool raw;
        audio::AudioProblem problem;
        const char* message;
    };
    const Case cases[] = {
        {empty, false, audio::AudioProblem::NoPeriod, "holds no samples"},
        {"/dev/null", false, audio::AudioProblem::NoPeriod, "holds no samples"},
        {header_only, false, audio::AudioProblem::NoPeriod, "holds no samples"},
        {text, false, audio::AudioProblem::NoPeriod, "holds text, not audio"},
        {text, true, audio::AudioProblem::None, ""},
    };
    for (const Case& c : cases) {
        std::vector<float> samples;
        const audio::AudioRead read = audio::read_receive_audio(c.path, c.raw, 15.0, samples);
        EXPECT_EQ(read.problem, c.problem) << c.path << ": " << read.message;
        // An empty expected text is found at position 0 of any message, so the case without a
        // problem passes here whatever the message says.
        EXPECT_NE(read.message.find(c.message), std::string::npos) << read.message;
    }
    // /dev/null is in the table too but must not be removed, so the files are named one by one.
    for (const auto& path : {header_only, empty, text}) std::remove(path.c_str());
}

}  // namespace
}  // namespace skedtone
