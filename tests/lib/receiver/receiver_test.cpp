// An input cut into receive periods on the UTC grid: placed by its start,
// by its broadcast extension, or live by a clock.

#include "receiver/receiver.hpp"

#include "support/fifo.hpp"
#include "support/told_clock.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace skedtone {
namespace {

std::string scratch(const std::string& name)
{
    return ::testing::TempDir() + "receiver-" + std::to_string(getpid()) + "-" + name;
}

// `seconds` of quiet noise-like samples as a mono 16-bit WAV at `rate`.
void write_wav(const std::string& path, int rate, double seconds, const SF_BROADCAST_INFO* bext = nullptr)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (bext != nullptr) {
        ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, const_cast<SF_BROADCAST_INFO*>(bext), sizeof *bext), SF_TRUE);
    }
    std::vector<short> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * 7919) % 200 - 100);
    ASSERT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

struct Received {
    audio::AudioRead opened;
    std::vector<CutPeriod> periods;
    bool timed = false;
    UtcMicros start = 0;
    audio::AudioRead problem;
    std::size_t reads = 0;
};

Received receive(const std::string& path, const ReceiverSettings& settings)
{
    Received r;
    std::unique_ptr<Receiver> receiver;
    r.opened = Receiver::open(path, settings, receiver);
    if (r.opened.problem != audio::AudioProblem::None) return r;
    r.timed = receiver->timed();
    r.start = receiver->start();
    while (receiver->read(r.periods)) ++r.reads;
    // Once ended, nothing more.
    const std::size_t cut = r.periods.size();
    EXPECT_FALSE(receiver->read(r.periods));
    receiver->finish(r.periods);
    EXPECT_EQ(r.periods.size(), cut);
    r.problem = receiver->problem();
    return r;
}

const UtcMicros MINUTE = *utc_of(2026, 12, 16, 17, 30, 0.0);

// 40 s from 17:30:07.5, given or told by the file: a partial first period,
// two whole ones, and 2.5 s of the last, each period on the grid.
TEST(Receiver, CutsAFileIntoPeriodsOnTheGridFromItsStart)
{
    const std::string path = scratch("forty.wav");
    SF_BROADCAST_INFO bext{};
    std::memcpy(bext.origination_date, "2026-12-16", 10);
    std::memcpy(bext.origination_time, "17:30:07", 8);
    const std::size_t period = period_sample_count(FT8_MODE, RECEIVE_RATE);
    const std::size_t half_second = RECEIVE_RATE / 2;
    const struct {
        const char* what;
        bool bext;
        std::optional<UtcMicros> start;
        UtcMicros first;
        std::size_t first_covered;
    } cases[] = {
        {"--start", false, MINUTE + 7'500'000, MINUTE, period / 2},
        {"the broadcast extension", true, std::nullopt, MINUTE, period / 2 + half_second},
        {"a start given over the broadcast extension", true, MINUTE + 7'500'000, MINUTE, period / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_wav(path, 48000, 40.0, c.bext ? &bext : nullptr);
        ReceiverSettings settings;
        settings.start = c.start;
        const Received r = receive(path, settings);
        ASSERT_EQ(r.opened.problem, audio::AudioProblem::None) << r.opened.message;
        EXPECT_EQ(r.problem.problem, audio::AudioProblem::None);
        EXPECT_TRUE(r.timed);
        ASSERT_EQ(r.periods.size(), 4u);
        std::size_t covered = 0;
        for (std::size_t i = 0; i < r.periods.size(); ++i) {
            EXPECT_EQ(r.periods[i].start, c.first + static_cast<UtcMicros>(i) * 15'000'000) << i;
            EXPECT_EQ(r.periods[i].samples.size(), period) << i;
            covered += r.periods[i].covered;
        }
        EXPECT_EQ(r.periods[0].covered, c.first_covered);
        EXPECT_FALSE(r.periods[1].partial());
        EXPECT_FALSE(r.periods[2].partial());
        EXPECT_NEAR(static_cast<double>(covered), 40.0 * RECEIVE_RATE, 2.0);
    }
    std::remove(path.c_str());
}

TEST(Receiver, AnUntimedFileIsPlacedFromMidnight1970)
{
    const std::string path = scratch("untimed.wav");
    write_wav(path, 12000, 7.5);
    ReceiverSettings settings;
    settings.mode = &FT4_MODE;
    const Received r = receive(path, settings);
    EXPECT_FALSE(r.timed);
    EXPECT_EQ(r.start, 0);
    ASSERT_EQ(r.periods.size(), 1u);
    EXPECT_EQ(r.periods[0].start, 0);
    EXPECT_FALSE(r.periods[0].partial());
    std::remove(path.c_str());
}

// Live, each block is placed by the caller's clock as it arrives, not by a
// start: a clock that runs as the blocks come places the first block's end
// where the clock stood.
TEST(Receiver, LiveInputIsPlacedByTheCallersClock)
{
    const std::string path = scratch("live.wav");
    write_wav(path, 12000, 20.0);
    UtcMicros now = MINUTE + 13'000'000;
    std::size_t calls = 0;
    ReceiverSettings settings;
    settings.start = MINUTE;  // not used live
    ToldClock clock([&] {
        ++calls;
        now += 100'000;  // a tenth of a second a block
        return now;
    });
    settings.live_clock = &clock;
    const Received r = receive(path, settings);
    EXPECT_TRUE(r.timed);
    EXPECT_EQ(calls, r.reads);
    // The first block ended at 13.1 s, so the stream began at 13.0: two
    // seconds in the first period, then one whole, then the last three.
    ASSERT_EQ(r.periods.size(), 3u);
    const std::size_t covered[] = {2 * RECEIVE_RATE, 15 * RECEIVE_RATE, 3 * RECEIVE_RATE};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.periods[i].start, MINUTE + static_cast<UtcMicros>(i) * 15'000'000) << i;
        EXPECT_EQ(r.periods[i].covered, covered[i]) << i;
    }
    std::remove(path.c_str());
}

// What a stream gave before a problem is cut all the same, and the problem
// told.
TEST(Receiver, APeriodReadBeforeAProblemIsCutAndTheProblemTold)
{
    std::string bytes(2 * 48000 * 16 + 1, '\0');  // 16 s of skedtone's PCM and half a sample
    bytes[1] = 0x10;
    const Received r = testing::read_through_fifo(scratch("odd.fifo"), bytes,
                                                  [](const std::string& path) { return receive(path, {}); });
    EXPECT_EQ(r.problem.problem, audio::AudioProblem::NoPeriod);
    ASSERT_EQ(r.periods.size(), 2u);
    EXPECT_FALSE(r.periods[0].partial());
    EXPECT_TRUE(r.periods[1].partial());
    EXPECT_EQ(receive(scratch("missing"), {}).opened.problem, audio::AudioProblem::CannotRead);
}

}  // namespace
}  // namespace skedtone

namespace skedtone {
namespace {

// A live period may take until the next ones are due, and never less than
// the floor that gives a late period its strongest candidates.
TEST(LiveBudget, RunsUntilTheNextPeriodsAreDue)
{
    constexpr UtcMicros END = 1'797'690'615LL * MICROS_PER_SECOND;
    constexpr std::int64_t FT8 = 15 * MICROS_PER_SECOND;
    constexpr std::int64_t FT4 = 7'500'000;
    const struct {
        std::int64_t next;
        std::int64_t passed;  // µs since the period's end
        double budget;
    } cases[] = {
        {FT8, 0, 15.0}, {FT8, 10 * MICROS_PER_SECOND, 5.0}, {FT4, 1'500'000, 6.0},
        {FT8, 14'900'000, MIN_LIVE_BUDGET}, {FT8, 60 * MICROS_PER_SECOND, MIN_LIVE_BUDGET},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(live_budget(END, c.next, END + c.passed), c.budget) << c.next << " " << c.passed;
    }
}

// Blocks the caller pushes (captured audio) are cut as the same audio read
// from a file: at any block size, the same periods, sample for sample, the
// resampler's tail at the end included.
TEST(Receiver, PushedBlocksAreCutAsTheSameAudioRead)
{
    const std::string path = scratch("pushed.wav");
    write_wav(path, 48000, 20.0);
    ReceiverSettings settings;
    settings.start = MINUTE + 7'500'000;
    const Received read = receive(path, settings);
    ASSERT_EQ(read.periods.size(), 2u);

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> audio(static_cast<std::size_t>(info.frames));
    sf_read_float(file, audio.data(), info.frames);
    sf_close(file);
    std::remove(path.c_str());
    // Samples that are no number are silence, as a stream's are, not spread
    // through the resampler's block.
    std::vector<float> spoilt = audio;
    std::vector<float> silenced = audio;
    for (const std::size_t at : {std::size_t{100'000}, std::size_t{100'001}, std::size_t{500'000}}) {
        spoilt[at] = at % 2 == 0 ? NAN : INFINITY;
        silenced[at] = 0.0f;
    }
    const auto pushed = [&](const std::vector<float>& samples, std::size_t block) {
        std::unique_ptr<Receiver> receiver;
        EXPECT_EQ(Receiver::for_blocks(48000, settings, receiver).problem, audio::AudioProblem::None);
        std::vector<CutPeriod> periods;
        for (std::size_t at = 0; at < samples.size(); at += block) {
            receiver->push(std::span(samples).subspan(at, std::min(block, samples.size() - at)), periods);
        }
        receiver->finish(periods);
        return periods;
    };
    const std::vector<CutPeriod> from_spoilt = pushed(spoilt, 4800);
    const std::vector<CutPeriod> from_silenced = pushed(silenced, 4800);
    ASSERT_EQ(from_spoilt.size(), from_silenced.size());
    for (std::size_t k = 0; k < from_spoilt.size(); ++k) EXPECT_EQ(from_spoilt[k].samples, from_silenced[k].samples) << k;
    for (const std::size_t block : {std::size_t{4800}, std::size_t{1}, std::size_t{1003}, std::size_t{65536}}) {
        std::unique_ptr<Receiver> receiver;
        ASSERT_EQ(Receiver::for_blocks(48000, settings, receiver).problem, audio::AudioProblem::None);
        EXPECT_EQ(receiver->stream(), nullptr);
        EXPECT_TRUE(receiver->timed());
        std::vector<CutPeriod> periods;
        for (std::size_t at = 0; at < audio.size(); at += block) {
            const std::size_t count = std::min(block, audio.size() - at);
            ASSERT_TRUE(receiver->push(std::span(audio).subspan(at, count), periods)) << block;
        }
        receiver->finish(periods);
        EXPECT_FALSE(receiver->push(std::span(audio).first(10), periods)) << "ended";
        ASSERT_EQ(periods.size(), read.periods.size()) << block;
        for (std::size_t k = 0; k < periods.size(); ++k) {
            EXPECT_EQ(periods[k].start, read.periods[k].start) << block;
            EXPECT_EQ(periods[k].covered, read.periods[k].covered) << block;
            EXPECT_EQ(periods[k].samples, read.periods[k].samples) << block << " period " << k;
        }
    }
}

TEST(Receiver, PushedBlocksNeedARateTheDecoderTakes)
{
    std::unique_ptr<Receiver> receiver;
    for (const int rate : {0, 7999, 192001}) {
        const audio::AudioRead refused = Receiver::for_blocks(rate, ReceiverSettings{}, receiver);
        EXPECT_EQ(refused.problem, audio::AudioProblem::NoPeriod) << rate;
        EXPECT_NE(refused.message.find("the decoder reads 8000 to 192000 Hz"), std::string::npos) << refused.message;
        EXPECT_EQ(receiver, nullptr);
    }
    // A receiver of a path takes no pushed block.
    const std::string path = scratch("path.wav");
    write_wav(path, 12000, 1.0);
    ASSERT_EQ(Receiver::open(path, ReceiverSettings{}, receiver).problem, audio::AudioProblem::None);
    std::vector<CutPeriod> periods;
    const std::vector<float> block(100, 0.0f);
    EXPECT_FALSE(receiver->push(block, periods));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace skedtone
