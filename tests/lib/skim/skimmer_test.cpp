#include "skim/skimmer.hpp"

#include "mode/mode.hpp"
#include "support/told_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace skedtone {
namespace {

constexpr double RATE = 48'000.0;
constexpr RadioHz DIAL = 14'074'000;
constexpr RadioHz CENTER = 14'075'500;
constexpr double TONE_HZ = 1000.0;
constexpr double ONSET_SECONDS = 1.0;
// A receive period's start on the grid: 2026-12-18 14:31:00 UTC.
constexpr UtcMicros PERIOD = 1'797'604'260LL * MICROS_PER_SECOND;

// Two seconds of cf32: silence, then from ONSET_SECONDS a carrier TONE_HZ
// above the dial.
std::string write_stream()
{
    const std::string path = (std::filesystem::temp_directory_path() / "skimmer_test.cf32").string();
    std::ofstream out(path, std::ios::binary);
    for (int g = 0; g < static_cast<int>(2 * RATE); ++g) {
        float iq[2] = {0.0f, 0.0f};
        if (g >= ONSET_SECONDS * RATE) {
            const double turn = std::fmod((static_cast<double>(DIAL - CENTER) + TONE_HZ) * g / RATE, 1.0);
            iq[0] = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * turn));
            iq[1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * turn));
        }
        out.write(reinterpret_cast<const char*>(iq), sizeof iq);
    }
    return path;
}

// Where the carrier begins in the period: the first sample at half its
// level.
std::size_t onset(const CutPeriod& period)
{
    std::size_t n = 0;
    while (n < period.samples.size() && std::abs(period.samples[n]) < 0.25f) ++n;
    return n;
}

std::vector<SegmentPeriod> skim(SkimmerSettings settings, std::unique_ptr<Skimmer>& skimmer)
{
    settings.stream.format = IqFormat::CF32;
    settings.stream.rate = RATE;
    settings.center = CENTER;
    settings.dials = {Dial{"20m", &FT8_MODE, DIAL}};
    const SkimRead opened = Skimmer::open(write_stream(), settings, skimmer);
    EXPECT_EQ(opened.problem, SkimProblem::None) << opened.message;
    std::vector<SegmentPeriod> done;
    while (skimmer->read(done)) {
    }
    return done;
}

// The audio is where the stream put it: a given start places its first
// sample, and a live stream's block is placed by when it came, less what
// the channelizer still held of it (tens of milliseconds at 48 kHz, which
// would move every DT).
TEST(Skimmer, PlacesTheAudioWhereTheStreamPutIt)
{
    const auto expected = static_cast<std::size_t>(ONSET_SECONDS * RECEIVE_RATE);
    {
        SkimmerSettings settings;
        settings.start = PERIOD;
        std::unique_ptr<Skimmer> skimmer;
        const std::vector<SegmentPeriod> done = skim(settings, skimmer);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].period.start, PERIOD);
        EXPECT_NEAR(static_cast<double>(onset(done[0].period)), static_cast<double>(expected), 3.0);
    }
    {
        // Each block arrives the moment its last sample is recorded.
        SkimmerSettings settings;
        std::unique_ptr<Skimmer> skimmer;
        ToldClock clock([&skimmer] {
            return PERIOD + static_cast<UtcMicros>(static_cast<double>(skimmer->stream().samples_read()) / RATE * 1e6);
        });
        settings.live_clock = &clock;
        const std::vector<SegmentPeriod> done = skim(settings, skimmer);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].period.start, PERIOD);
        EXPECT_NEAR(static_cast<double>(onset(done[0].period)), static_cast<double>(expected), 3.0);
    }
}

TEST(Skimmer, TakesTheStandardDialsTheStreamHolds)
{
    std::vector<RadioHz> held;
    for (const Dial& dial : dials_in_stream(240'000, 14'077'500)) held.push_back(dial.hz);
    EXPECT_EQ(held, (std::vector<RadioHz>{14'074'000, 14'080'000}));
    EXPECT_TRUE(dials_in_stream(240'000, 10'500'000).empty());
    for (const Dial& dial : standard_dials()) {
        const std::optional<Band> band = band_of(dial.hz);
        ASSERT_TRUE(band) << dial.hz;
        EXPECT_EQ(band->name, dial.band);
        EXPECT_TRUE(band_of(dial.hz + SEGMENT_WIDTH_HZ)) << "the segment above " << dial.hz << " leaves its band";
    }
}

}  // namespace
}  // namespace skedtone
