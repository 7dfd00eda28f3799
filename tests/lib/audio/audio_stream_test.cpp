// The stream reader: any rate, channel and sample format read block by
// block at the receive rate, and what ends a stream.

#include "audio/audio_stream.hpp"

#include "support/fifo.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace skedtone {
namespace {

std::string scratch(const std::string& name)
{
    return ::testing::TempDir() + "audio-stream-" + std::to_string(getpid()) + "-" + name;
}

// `seconds` of a 1 kHz tone of amplitude 0.5 in channel `tone_channel` (from
// 1) of `channels`, the others silent, as a 16-bit WAV at `rate`.
void write_wav(const std::string& path, int rate, int channels, int tone_channel, double seconds,
               const SF_BROADCAST_INFO* bext = nullptr)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (bext != nullptr) {
        ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO*>(bext), sizeof *bext), SF_TRUE);
    }
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> interleaved(frames * static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(tone_channel - 1)] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
    }
    ASSERT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
    sf_close(file);
}

struct Read {
    audio::AudioRead opened, ended;
    std::vector<float> samples;
    std::size_t blocks = 0;
    std::size_t largest_block = 0;
    std::uint64_t frames = 0;
    int channels = 0;
    int channel = 0;
    std::optional<UtcMicros> origination;
};

Read read_all(const std::string& path, const audio::StreamSettings& settings = {})
{
    Read r;
    std::unique_ptr<audio::AudioStream> stream;
    r.opened = audio::AudioStream::open(path, settings, stream);
    if (r.opened.problem != audio::AudioProblem::None) return r;
    r.channels = stream->channels();
    r.channel = stream->channel();
    r.origination = stream->origination();
    std::vector<float> block;
    while (true) {
        r.ended = stream->read(block);
        if (r.ended.problem != audio::AudioProblem::None || block.empty()) break;
        ++r.blocks;
        r.largest_block = std::max(r.largest_block, block.size());
        r.samples.insert(r.samples.end(), block.begin(), block.end());
    }
    r.frames = stream->frames_read();
    return r;
}

// `bytes` read as a stream, through a FIFO.
Read read_through_fifo(const std::string& bytes, const audio::StreamSettings& settings)
{
    return testing::read_through_fifo(scratch("through.fifo"), bytes,
                                      [&](const std::string& path) { return read_all(path, settings); });
}

// The amplitude of the 1 kHz tone in samples at the receive rate, away from
// the resampler's edges.
double tone_amplitude(const std::vector<float>& samples)
{
    if (samples.size() < 2 * RECEIVE_RATE) return 0.0;
    std::complex<double> sum = 0.0;
    const std::size_t from = RECEIVE_RATE / 2;
    const std::size_t to = samples.size() - RECEIVE_RATE / 2;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / RECEIVE_RATE);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(to - from);
}

// Every rate and channel layout comes out at the receive rate, as long as
// it went in, with the chosen channel's sound and in blocks of a fifth of
// a second at most (a tenth of the input's, and what the resampler holds).
TEST(AudioStream, EveryRateAndChannelComesOutAtTheReceiveRate)
{
    const struct {
        int rate, channels, tone_channel, chosen;
    } cases[] = {
        {8000, 1, 1, 0}, {11025, 1, 1, 0}, {12000, 1, 1, 0}, {44100, 2, 2, 2}, {48000, 2, 1, 0}, {48000, 2, 2, 1}, {96000, 4, 3, 3},
        {192000, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, channel " +
                     std::to_string(c.chosen));
        const std::string path = scratch("rates.wav");
        write_wav(path, c.rate, c.channels, c.tone_channel, 3.0);
        audio::StreamSettings settings;
        settings.channel = c.chosen;
        const Read r = read_all(path, settings);
        ASSERT_EQ(r.opened.problem, audio::AudioProblem::None) << r.opened.message;
        EXPECT_EQ(r.ended.problem, audio::AudioProblem::None) << r.ended.message;
        EXPECT_EQ(r.frames, static_cast<std::uint64_t>(3 * c.rate));
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.channel, c.chosen == 0 ? 1 : c.chosen);
        EXPECT_NEAR(static_cast<double>(r.samples.size()), 3.0 * RECEIVE_RATE, 2.0);
        EXPECT_LE(r.largest_block, static_cast<std::size_t>(RECEIVE_RATE / 5));
        const bool tone_read = (c.chosen == 0 ? 1 : c.chosen) == c.tone_channel;
        EXPECT_NEAR(tone_amplitude(r.samples), tone_read ? 0.5 : 0.0, 0.01);
        std::remove(path.c_str());
    }
}

// Raw PCM: input with no header is skedtone's own 16-bit PCM at 48000 Hz;
// with settings, 16-bit or float samples at any rate.
TEST(AudioStream, RawPcmIsSkedtonesOwnUnlessTheSettingsSayOtherwise)
{
    const std::string path = scratch("raw.pcm");
    const auto write_raw = [&](int rate, bool floats, double seconds) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const auto frames = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
            if (floats) {
                const auto f = static_cast<float>(v);
                out.write(reinterpret_cast<const char*>(&f), sizeof f);
            } else {
                const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
                const unsigned char bytes[2] = {static_cast<unsigned char>(s & 0xff), static_cast<unsigned char>((s >> 8) & 0xff)};
                out.write(reinterpret_cast<const char*>(bytes), 2);
            }
        }
    };
    const struct {
        const char* what;
        int rate;
        bool floats;
        audio::StreamSettings settings;
    } cases[] = {
        {"headerless: 16-bit at 48000 Hz", 48000, false, {}},
        {"--rate 24000", 24000, false, {.raw = true, .rate = 24000}},
        {"f32le at 12000 Hz", 12000, true, {.raw = true, .rate = 12000, .format = audio::RawFormat::F32LE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_raw(c.rate, c.floats, 3.0);
        const Read r = read_all(path, c.settings);
        ASSERT_EQ(r.opened.problem, audio::AudioProblem::None) << r.opened.message;
        EXPECT_EQ(r.ended.problem, audio::AudioProblem::None) << r.ended.message;
        EXPECT_EQ(r.frames, static_cast<std::uint64_t>(3 * c.rate));
        EXPECT_NEAR(tone_amplitude(r.samples), 0.5, 0.01);
    }
    // Half a sample at the end: a file is refused as it opens; a stream is
    // read, and the problem told at its end.
    write_raw(48000, false, 3.0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.put('\x01');
    }
    const Read odd_file = read_all(path);
    EXPECT_EQ(odd_file.opened.problem, audio::AudioProblem::NoPeriod);
    EXPECT_NE(odd_file.opened.message.find("no whole number of samples"), std::string::npos) << odd_file.opened.message;
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const Read odd_stream = read_through_fifo(bytes, {});
    ASSERT_EQ(odd_stream.opened.problem, audio::AudioProblem::None) << odd_stream.opened.message;
    EXPECT_EQ(odd_stream.ended.problem, audio::AudioProblem::NoPeriod);
    EXPECT_NE(odd_stream.ended.message.find("part of a sample"), std::string::npos) << odd_stream.ended.message;
    EXPECT_EQ(odd_stream.frames, 3u * 48000u);
    std::remove(path.c_str());
}

TEST(AudioStream, RefusesAChannelTheInputLacksAndAPathItCannotRead)
{
    const std::string path = scratch("stereo.wav");
    write_wav(path, 12000, 2, 1, 1.0);
    audio::StreamSettings third;
    third.channel = 3;
    EXPECT_EQ(read_all(path, third).opened.problem, audio::AudioProblem::NoPeriod);
    EXPECT_EQ(read_all(scratch("missing.wav")).opened.problem, audio::AudioProblem::CannotRead);
    std::remove(path.c_str());
}

TEST(AudioStream, TheBroadcastExtensionTellsWhenTheFirstSampleWasRecorded)
{
    const std::string path = scratch("bext.wav");
    SF_BROADCAST_INFO bext{};
    std::memcpy(bext.origination_date, "2026-12-16", 10);
    std::memcpy(bext.origination_time, "17:30:07", 8);
    write_wav(path, 12000, 1, 1, 1.0, &bext);
    EXPECT_EQ(read_all(path).origination, utc_of(2026, 12, 16, 17, 30, 7.0));
    write_wav(path, 12000, 1, 1, 1.0);
    EXPECT_EQ(read_all(path).origination, std::nullopt);
    std::remove(path.c_str());
}

// A stream that waits for input ends when its stop flag is set from another
// thread, as the end of its input would: what came before is read.
TEST(AudioStream, AStopFlagEndsAWaitingStream)
{
    const std::string path = scratch("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Held open for writing, so that the reader waits rather than sees an end.
    const int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    std::vector<unsigned char> bytes(2 * 24000);  // half a second of skedtone's PCM (within a pipe's buffer)
    bytes[1000] = 0x40;
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::atomic<bool> stop = false;
    audio::StreamSettings settings;
    settings.stop = &stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto began = std::chrono::steady_clock::now();
    const Read r = read_all(path, settings);
    const auto took = std::chrono::steady_clock::now() - began;
    stopper.join();
    ::close(writer);
    std::remove(path.c_str());
    ASSERT_EQ(r.opened.problem, audio::AudioProblem::None) << r.opened.message;
    EXPECT_EQ(r.ended.problem, audio::AudioProblem::None) << r.ended.message;
    EXPECT_EQ(r.frames, 24000u);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the stop was not seen";
}

}  // namespace
}  // namespace skedtone
