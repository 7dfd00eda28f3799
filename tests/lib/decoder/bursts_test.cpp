// The burst leveller on its own: a static crash brought down to the floor
// with a gain that rises and falls smoothly, and everything else left alone.

#include "decoder/bursts.hpp"
#include "decoder/geometry.hpp"
#include "mode/mode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace skedtone::decoder {
namespace {

std::vector<float> white_noise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 0.01f);
    std::vector<float> samples(count);
    for (float& x : samples) x = gauss(random);
    return samples;
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// A crash 26 dB over the noise for 2 s in the middle of an FT8 period:
// scaled to the floor, the samples away from it untouched, and the gain
// cross-faded from block to block: nowhere a step, which would splash a
// click over every tone.
TEST(Bursts, BringACrashToTheFloorWithoutAStep)
{
    const Geometry g = geometry_of(FT8_MODE);
    RealTransform transform(BURST_BLOCK);
    const std::size_t count = 15 * RECEIVE_RATE;
    const std::vector<float> noise = white_noise(count, 3);
    std::vector<float> samples = noise;
    const std::size_t from = 6 * RECEIVE_RATE + 123;
    const std::size_t to = from + 2 * RECEIVE_RATE;
    for (std::size_t i = from; i < to; ++i) samples[i] *= 20.0f;
    const std::vector<float> before = samples;

    const int scaled = level_bursts(samples, g, 200.0f, 3000.0f, transform);
    EXPECT_GE(scaled, 2 * RECEIVE_RATE / (BURST_BLOCK / 2) - 2);

    // Away from the crash by more than a block, not a sample changed.
    const std::size_t margin = BURST_BLOCK;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + margin < from || i > to + margin) {
            ASSERT_EQ(samples[i], before[i]) << i;
        }
    }
    // Inside it, the floor's level.
    EXPECT_NEAR(rms(samples, from + margin, to - margin) / rms(noise, 0, from - margin), 1.0, 0.25);
    // The gain, sample by sample, moves at most as fast as a Hann window
    // fading the whole fall in one hop (pi/2 over a hop, times the fall).
    double steepest = 0.0;
    double previous = 1.0;
    for (std::size_t i = from - margin; i < to + margin; ++i) {
        const double gain = static_cast<double>(samples[i]) / before[i];
        if (i > from - margin) steepest = std::max(steepest, std::abs(gain - previous));
        previous = gain;
    }
    const double fall = 1.0 - 1.0 / 20.0;
    EXPECT_LT(steepest, fall * M_PI / BURST_BLOCK * 1.5);
}

// Noise alone, and a band full of signals, keep every sample as it was.
TEST(Bursts, LeaveNoiseAndSteadySignalsAlone)
{
    const Geometry g = geometry_of(FT8_MODE);
    RealTransform transform(BURST_BLOCK);
    std::vector<float> samples = white_noise(15 * RECEIVE_RATE, 5);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        for (int k = 0; k < 20; ++k) {
            samples[i] += 0.05f * static_cast<float>(std::sin(2.0 * M_PI * (300.0 + 130.0 * k) * static_cast<double>(i) / RECEIVE_RATE));
        }
    }
    const std::vector<float> before = samples;
    EXPECT_EQ(level_bursts(samples, g, 200.0f, 3000.0f, transform), 0);
    EXPECT_EQ(samples, before);
}

}  // namespace
}  // namespace skedtone::decoder
