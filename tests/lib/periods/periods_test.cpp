// The UTC grid of receive periods, times as users give and read them, and
// cutting streams into periods, live ones by a clock the test controls.

#include "periods/periods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace skedtone {
namespace {

constexpr UtcMicros SECOND = MICROS_PER_SECOND;
// 2026-12-16T17:30:00Z
constexpr UtcMicros T173000 = 1797442200 * SECOND;

TEST(UtcGrid, PeriodsStartOnTheMinuteAndEveryPeriodAfter)
{
    EXPECT_EQ(*utc_of(2026, 12, 16, 17, 30, 0.0), T173000);
    const struct {
        const Mode& mode;
        UtcMicros time, start;
    } cases[] = {
        {FT8_MODE, T173000, T173000},
        {FT8_MODE, T173000 + 14'999'999, T173000},
        {FT8_MODE, T173000 + 15 * SECOND, T173000 + 15 * SECOND},
        {FT8_MODE, T173000 - 1, T173000 - 15 * SECOND},
        {FT4_MODE, T173000 + 7'499'999, T173000},
        {FT4_MODE, T173000 + 52'600'000, T173000 + 52'500'000},
        {FT8_MODE, -1, -15 * SECOND},  // before 1970, rounded down all the same
    };
    for (const auto& c : cases) EXPECT_EQ(period_start_of(c.mode, c.time), c.start) << c.time;
    EXPECT_EQ(period_length_micros(FT4_MODE), 7'500'000);
}

TEST(UtcGrid, WritesTimesAsLogsAndIso8601)
{
    EXPECT_STREQ(log_time(T173000 + 45 * SECOND).data(), "173045");
    EXPECT_STREQ(log_time(T173000 + 52'500'000).data(), "173052");
    EXPECT_STREQ(log_time(0).data(), "000000");
    EXPECT_STREQ(log_time(-SECOND).data(), "235959");
    EXPECT_EQ(iso_time(T173000 + 7'500'000), "2026-12-16T17:30:07.5Z");
    EXPECT_EQ(iso_time(T173000), "2026-12-16T17:30:00Z");
    EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso_time(*utc_of(2028, 2, 29, 23, 59, 59.0)), "2028-02-29T23:59:59Z");
}

TEST(UtcGrid, ReadsTimesAsUsersGiveThem)
{
    const UtcMicros today = T173000 + 3 * 3600 * SECOND;  // later the same day
    const struct {
        const char* text;
        std::optional<UtcMicros> time;
    } cases[] = {
        {"2026-12-16T17:30:07.5Z", T173000 + 7'500'000},
        {"2026-12-16T17:30:07Z", T173000 + 7 * SECOND},
        {"2026-12-16 17:30:07", T173000 + 7 * SECOND},
        {"173000", T173000},
        {"173007.5", T173000 + 7'500'000},
        {"000000", T173000 - (17 * 3600 + 30 * 60) * SECOND},
        {"2028-02-29T00:00:00Z", *utc_of(2028, 2, 29, 0, 0, 0.0)},
        {"2026-02-29T00:00:00Z", std::nullopt},  // no such day
        {"2026-12-16T24:00:00Z", std::nullopt},
        {"2026-12-16T17:30:60Z", std::nullopt},
        {"2026-12-16T17:30:07+01:00", std::nullopt},  // UTC only
        {"2026-12-16", std::nullopt},
        {"246000", std::nullopt},
        {"17300", std::nullopt},
        {"173000.", std::nullopt},
        {"17:30:00", std::nullopt},
        {"", std::nullopt},
        {"now", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_utc_time(c.text, today), c.time) << c.text;
}

// A ramp, so that every sample shows where it landed.
std::vector<float> ramp(std::size_t count, float from)
{
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

constexpr std::size_t FT8_PERIOD = 180000;

TEST(PeriodCutter, CutsAStreamOnTheGridWhateverItsBlocks)
{
    // Starts 5 s into a period and runs 3 periods: a partial first period,
    // two whole ones, a partial last one, each handed out as soon as its
    // last sample is in.
    const UtcMicros start = T173000 + 5 * SECOND;
    const std::vector<float> stream = ramp(3 * FT8_PERIOD, 1.0f);
    for (const std::size_t block : {std::size_t{1000}, std::size_t{60000}, std::size_t{1234567}}) {
        SCOPED_TRACE(block);
        PeriodCutter cutter(FT8_MODE, start);
        std::vector<CutPeriod> done;
        std::size_t handed_out_at = 0;  // samples pushed when period 1 came out
        for (std::size_t at = 0; at < stream.size(); at += block) {
            cutter.push(std::span(stream).subspan(at, std::min(block, stream.size() - at)), done);
            if (handed_out_at == 0 && !done.empty()) handed_out_at = std::min(at + block, stream.size());
        }
        if (block <= 60000) {
            EXPECT_EQ(handed_out_at, 120000u);
        }
        cutter.finish(done);
        ASSERT_EQ(done.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(done[i].start, T173000 + static_cast<UtcMicros>(i) * 15 * SECOND);
            EXPECT_EQ(done[i].samples.size(), FT8_PERIOD);
        }
        EXPECT_EQ(done[0].covered, 120000u);
        EXPECT_TRUE(done[0].partial());
        EXPECT_EQ(done[0].samples[59999], 0.0f);   // before the stream: silence
        EXPECT_EQ(done[0].samples[60000], 1.0f);   // its first sample, 5 s in
        EXPECT_FALSE(done[1].partial());
        EXPECT_EQ(done[1].samples[0], 120001.0f);
        EXPECT_FALSE(done[2].partial());
        EXPECT_EQ(done[3].covered, 60000u);
        EXPECT_EQ(done[3].samples[59999], 540000.0f);
        EXPECT_EQ(done[3].samples[60000], 0.0f);
    }
}

TEST(PeriodCutter, AGapLeavesSilenceAndSkipsUntouchedPeriods)
{
    PeriodCutter cutter(FT4_MODE, T173000);
    std::vector<CutPeriod> done;
    const std::vector<float> block = ramp(30000, 1.0f);  // 2.5 s
    cutter.push(block, done);
    // A stall of 20 s: the period in progress is handed out, the two the gap
    // covers are not, and the stream goes on where the clock says.
    cutter.skip_to(T173000 + 22'500'000 + SECOND, done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].covered, 30000u);
    cutter.skip_to(T173000, done);  // never into the past
    EXPECT_EQ(cutter.next_time(), T173000 + 23'500'000);
    cutter.push(block, done);
    cutter.finish(done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].start, T173000 + 22'500'000);
    EXPECT_EQ(done[1].samples[11999], 0.0f);
    EXPECT_EQ(done[1].samples[12000], 1.0f);
    EXPECT_EQ(done[1].covered, 30000u);
    // Nothing pushed: nothing handed out.
    PeriodCutter idle(FT8_MODE, T173000);
    std::vector<CutPeriod> none;
    idle.finish(none);
    EXPECT_TRUE(none.empty());
}

// A station decodes each period once its transmissions can have ended:
// handed out 13.4 s in (FT8), the rest of it silence and not partial, the
// next period cut as before, whatever the blocks.
TEST(PeriodCutter, HandsOutEachPeriodEarlyWhenAsked)
{
    const std::size_t kept = 160800;  // 13.4 s
    const std::vector<float> stream = ramp(2 * FT8_PERIOD + 1000, 1.0f);
    for (const std::size_t block : {std::size_t{1000}, std::size_t{7}, std::size_t{500000}}) {
        SCOPED_TRACE(block);
        PeriodCutter cutter(FT8_MODE, T173000, 13'400'000);
        std::vector<CutPeriod> done;
        std::size_t handed_out_at = 0;
        for (std::size_t at = 0; at < stream.size(); at += block) {
            cutter.push(std::span(stream).subspan(at, std::min(block, stream.size() - at)), done);
            if (handed_out_at == 0 && !done.empty()) handed_out_at = std::min(at + block, stream.size());
        }
        if (block <= 1000) {
            EXPECT_EQ(handed_out_at, ((kept + block - 1) / block) * block);
        }
        cutter.finish(done);
        ASSERT_EQ(done.size(), 3u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(done[i].start, T173000 + static_cast<UtcMicros>(i) * 15 * SECOND);
            EXPECT_EQ(done[i].covered, kept);
            EXPECT_FALSE(done[i].partial());
            EXPECT_EQ(done[i].samples[kept - 1], static_cast<float>(i * FT8_PERIOD + kept));
            EXPECT_EQ(done[i].samples[kept], 0.0f);
        }
        EXPECT_EQ(done[1].samples[0], static_cast<float>(FT8_PERIOD + 1));
        EXPECT_EQ(done[2].covered, 1000u);
        EXPECT_TRUE(done[2].partial());
    }
}

TEST(LiveCutter, PlacesBlocksByTheClockAndAStallLeavesAGap)
{
    LiveCutter live(FT8_MODE);
    std::vector<CutPeriod> done;
    const std::vector<float> tenth = ramp(1200, 1.0f);
    // The first block's last sample arrives 1.1 s into a period.
    UtcMicros now = T173000 + 1'100'000;
    live.push(tenth, now, done);
    // A buffer emptied at once: 50 blocks within the same microsecond
    // follow one another, not the clock.
    for (int i = 0; i < 50; ++i) live.push(tenth, now, done);
    // Real-time blocks with a jitter under the tolerance change nothing.
    now += 5'000'000;
    for (int i = 0; i < 10; ++i) live.push(tenth, now + 300'000 + i * 100'000, done);
    EXPECT_TRUE(done.empty());
    // A stall of 20 s: the next block lands where the clock says.
    now = T173000 + 26 * SECOND;
    live.push(tenth, now, done);
    live.finish(done);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].start, T173000);
    EXPECT_EQ(done[0].samples[11999], 0.0f);
    EXPECT_EQ(done[0].samples[12000], 1.0f);  // 1.0 s in
    EXPECT_EQ(done[0].covered, 61u * 1200u);
    EXPECT_EQ(done[1].start, T173000 + 15 * SECOND);
    EXPECT_EQ(done[1].covered, 1200u);
    EXPECT_EQ(done[1].samples[(26 - 15) * 12000 - 1201], 0.0f);
    EXPECT_EQ(done[1].samples[(26 - 15) * 12000 - 1200], 1.0f);
}

// A stall, of each length: audio held back and then delivered at once or
// at twice the clock's pace loses nothing and keeps every sample where it
// was recorded; audio lost leaves a gap, and what follows is placed by the
// clock. Each sample holds its index in the source stream (plus one, apart
// from silence), so that where it lands says whether it was placed right.
TEST(LiveCutter, TellsALateDeliveryFromAGap)
{
    enum class Stall { DeliveredAtOnce, DeliveredAtTwiceThePace, Lost };
    constexpr int BLOCK = 1200;  // 0.1 s
    constexpr UtcMicros BLOCK_MICROS = 100'000;
    constexpr int BLOCKS = 600;  // a minute
    constexpr int STALL_AT = 100;
    for (const Stall stall : {Stall::DeliveredAtOnce, Stall::DeliveredAtTwiceThePace, Stall::Lost}) {
        for (const int stall_blocks : {20, 30, 80, 200}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(stall)) + ": a stall of " + std::to_string(stall_blocks / 10) + " s");
            const UtcMicros t0 = T173000 + 2 * SECOND;
            LiveCutter live(FT8_MODE);
            std::vector<CutPeriod> done;
            std::size_t pushed = 0;
            for (int i = 0; i < BLOCKS; ++i) {
                UtcMicros arrives = t0 + (i + 1) * BLOCK_MICROS;
                const bool stalled = i >= STALL_AT && i < STALL_AT + stall_blocks;
                if (stalled && stall == Stall::Lost) continue;
                const UtcMicros stall_end = t0 + (STALL_AT + stall_blocks) * BLOCK_MICROS;
                if (stall == Stall::DeliveredAtOnce && stalled) arrives = stall_end;
                if (stall == Stall::DeliveredAtTwiceThePace && i >= STALL_AT) {
                    arrives = std::max(arrives, stall_end + (i - STALL_AT) * BLOCK_MICROS / 2);
                }
                std::vector<float> block(BLOCK);
                for (int k = 0; k < BLOCK; ++k) block[static_cast<std::size_t>(k)] = static_cast<float>(i * BLOCK + k + 1);
                live.push(block, arrives, done);
                pushed += BLOCK;
            }
            live.finish(done);
            // Every sample once, at the time it was recorded.
            std::size_t found = 0;
            std::size_t misplaced = 0;
            for (const CutPeriod& period : done) {
                for (std::size_t j = 0; j < period.samples.size(); ++j) {
                    if (period.samples[j] == 0.0f) continue;
                    ++found;
                    const auto index = static_cast<std::int64_t>(period.samples[j]) - 1;
                    const UtcMicros recorded = t0 + index * SECOND / RECEIVE_RATE;
                    const UtcMicros placed = period.start + static_cast<std::int64_t>(j) * SECOND / RECEIVE_RATE;
                    misplaced += std::llabs(placed - recorded) > 1;
                }
            }
            EXPECT_EQ(found, pushed);
            EXPECT_EQ(misplaced, 0u);
        }
    }
}

}  // namespace
}  // namespace skedtone
