// Receive periods: the noise generator, the level convention and the
// placement of signals.

#include "channel/channel.hpp"
#include "coding/coding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace skedtone {
namespace {

std::vector<std::uint8_t> tones_of(const Mode& mode)
{
    const Payload77 payload = {0x00, 0x00, 0x00, 0x20, 0x56, 0xF1, 0xB4, 0x8A, 0x19, 0x88};
    ToneSequence tones{};
    make_tones(mode.id, payload, tones);
    return {tones.begin(), tones.begin() + mode.tone_count};
}

std::vector<float> rendering(const Mode& mode, int rate, float frequency)
{
    const auto tones = tones_of(mode);
    std::vector<float> out(tones.size() * static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.symbol_period)));
    EXPECT_EQ(render_gfsk_waveform(tones, frequency, mode.bandwidth_time, mode.symbol_period, rate, out),
              GfskResult::Ok);
    return out;
}

TEST(Noise, TheEngineIsTheStandardsAndTheSeedDecides)
{
    // The C++ standard fixes this engine's 10000th output for its default seed.
    std::mt19937_64 engine;
    engine.discard(9999);
    EXPECT_EQ(engine(), 9981545732273789042ull);

    NoiseSource a;
    NoiseSource b;
    start_noise(a, 7);
    start_noise(b, 7);
    std::vector<float> first(1001, 0.0f);
    std::vector<float> second(1001, 0.0f);
    add_gaussian_noise(a, first, 1.0);
    add_gaussian_noise(b, second, 1.0);
    EXPECT_EQ(first, second);
    start_noise(b, 8);
    std::vector<float> other(1001, 0.0f);
    add_gaussian_noise(b, other, 1.0);
    EXPECT_NE(first, other);
    // Starting again forgets the value held back from the last pair.
    start_noise(a, 7);
    std::vector<float> again(1001, 0.0f);
    add_gaussian_noise(a, again, 1.0);
    EXPECT_EQ(first, again);
}

TEST(Noise, IsStandardNormal)
{
    NoiseSource source;
    start_noise(source, DEFAULT_NOISE_SEED);
    const int count = 400000;
    double sum = 0.0;
    double squares = 0.0;
    double fourth = 0.0;
    int beyond_two = 0;
    for (int i = 0; i < count; ++i) {
        const double value = next_gaussian(source);
        sum += value;
        squares += value * value;
        fourth += value * value * value * value;
        beyond_two += std::fabs(value) > 2.0;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_NEAR(squares / count, 1.0, 0.01);
    EXPECT_NEAR(fourth / count, 3.0, 0.06);                      // a Gaussian's kurtosis
    EXPECT_NEAR(static_cast<double>(beyond_two) / count, 0.0455, 0.002);
}

TEST(Level, AmplitudeFollowsTheSnrIn2500Hz)
{
    // 0 dB at 12000 Hz in unit noise: the noise power in 2500 Hz is
    // 2500 / 6000, a sine of that power has amplitude sqrt(2 x 2500 / 6000).
    EXPECT_NEAR(signal_amplitude(0.0, 1.0, 12000), std::sqrt(2.0 * 2500.0 / 6000.0), 1e-12);
    EXPECT_NEAR(signal_amplitude(-20.0, 1.0, 12000), std::sqrt(2.0 * 2500.0 / 6000.0) / 10.0, 1e-12);
    // The same noise per sample spread over four times the band puts a
    // quarter of its power into 2500 Hz: half the amplitude for the same SNR.
    EXPECT_NEAR(signal_amplitude(10.0, 0.5, 48000) / signal_amplitude(10.0, 0.5, 12000), 0.5, 1e-12);
    for (const double snr : {-24.0, -10.0, 0.0, 7.5}) {
        EXPECT_NEAR(snr_of(signal_amplitude(snr, 0.02, 12000), 0.02, 12000), snr, 1e-9);
    }
}

TEST(Period, LengthAndStartFollowTheModeAndRate)
{
    EXPECT_EQ(period_sample_count(FT8_MODE, 12000), 180000u);
    EXPECT_EQ(period_sample_count(FT4_MODE, 12000), 90000u);
    EXPECT_EQ(period_sample_count(FT8_MODE, 48000), 720000u);
    EXPECT_EQ(first_sample(0.0, 12000), 6000);
    EXPECT_EQ(first_sample(-0.5, 12000), 0);
    EXPECT_EQ(first_sample(0.3, 48000), 38400);
    EXPECT_EQ(first_sample(-1.25, 12000), -9000);
}

// The samples in the period are the renderer's, times the amplitude, in
// their place; what runs past either end is cut.
TEST(Period, PlacesTheRenderingExactlyAndCutsAtTheEnds)
{
    struct Case {
        const Mode& mode;
        int rate;
        double dt;
    };
    const Case cases[] = {
        {FT8_MODE, 12000, 0.3},  {FT8_MODE, 48000, 0.0},  {FT4_MODE, 12000, -0.2},
        {FT8_MODE, 12000, -1.4}, {FT8_MODE, 12000, 2.45}, {FT4_MODE, 48000, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode.name) + " at " + std::to_string(c.rate) + ", DT " + std::to_string(c.dt));
        const float amplitude = 0.37f;
        const auto tones = tones_of(c.mode);
        std::vector<float> period(period_sample_count(c.mode, c.rate), 0.0f);
        std::vector<float> scratch(place_scratch_size(c.mode, c.rate));
        const std::int64_t first = first_sample(c.dt, c.rate);
        ASSERT_EQ(place_signal(period, first, tones, c.mode, 1234.5f, amplitude, c.rate, scratch), PlaceResult::Ok);
        const auto reference = rendering(c.mode, c.rate, 1234.5f);
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(period.size()); ++k) {
            const std::int64_t j = k - first;
            const float expected =
                j >= 0 && j < static_cast<std::int64_t>(reference.size()) ? amplitude * reference[static_cast<std::size_t>(j)] : 0.0f;
            ASSERT_EQ(period[static_cast<std::size_t>(k)], expected) << "sample " << k;
        }
    }
}

TEST(Period, RefusesWithoutTouchingThePeriod)
{
    const auto tones = tones_of(FT8_MODE);
    std::vector<float> period(period_sample_count(FT8_MODE, 12000), 0.5f);
    std::vector<float> scratch(place_scratch_size(FT8_MODE, 12000));
    const std::vector<std::uint8_t> short_tones(78, 0);
    EXPECT_EQ(place_signal(period, 0, short_tones, FT8_MODE, 1000.0f, 1.0f, 12000, scratch), PlaceResult::BadTones);
    EXPECT_EQ(place_signal(period, 0, tones, FT8_MODE, NAN, 1.0f, 12000, scratch), PlaceResult::BadRenderer);
    EXPECT_EQ(place_signal(period, 0, tones, FT8_MODE, 1000.0f, INFINITY, 12000, scratch), PlaceResult::BadRenderer);
    EXPECT_EQ(place_signal(period, 0, tones, FT8_MODE, 1000.0f, 1.0f, 0, scratch), PlaceResult::BadRenderer);
    EXPECT_EQ(place_signal(period, 0, tones, FT8_MODE, 1000.0f, 1.0f, 12000, std::span(scratch).first(10)),
              PlaceResult::ScratchTooSmall);
    EXPECT_EQ(place_signal(period, 180000, tones, FT8_MODE, 1000.0f, 1.0f, 12000, scratch), PlaceResult::OutsidePeriod);
    EXPECT_EQ(place_signal(period, -151680, tones, FT8_MODE, 1000.0f, 1.0f, 12000, scratch), PlaceResult::OutsidePeriod);
    for (const float sample : period) ASSERT_EQ(sample, 0.5f);
}

TEST(Period, QuantizesRoundingToTheNearestStep)
{
    const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 2.0f, -3.0f, 0.5f / 32767.0f, -1.5f / 32767.0f, NAN, 0.25f};
    std::vector<std::int16_t> out(samples.size());
    ASSERT_TRUE(quantize_period(samples, 1.0f, out));
    const std::vector<std::int16_t> expected = {0, 32767, -32767, 32767, -32767, 1, -2, 0, 8192};
    EXPECT_EQ(out, expected);
    ASSERT_TRUE(quantize_period(samples, 0.5f, out));
    EXPECT_EQ(out[1], 16384);
    std::vector<std::int16_t> too_short(2);
    EXPECT_FALSE(quantize_period(samples, 1.0f, too_short));
    EXPECT_EQ(peak_magnitude(samples), 3.0f);
}

}  // namespace
}  // namespace skedtone
