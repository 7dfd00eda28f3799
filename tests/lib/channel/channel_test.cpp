// Receive periods: the noise generator, the level convention and the
// placement of signals.

#include "channel/channel.hpp"
#include "coding/coding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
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

std::vector<std::uint8_t> cq_tones()
{
    return tones_of(FT8_MODE);
}

TEST(Propagation, PresetsAreTheCcirChannels)
{
    const struct {
        const char* name;
        std::optional<Propagation> expected;
    } cases[] = {
        {"good", Propagation{2, 0.1, 0.5e-3, 0.0}},
        {"moderate", Propagation{2, 0.5, 1e-3, 0.0}},
        {"poor", Propagation{2, 1.0, 2e-3, 0.0}},
        {"flutter", Propagation{2, 10.0, 0.5e-3, 0.0}},
        {"rayleigh:0.5", Propagation{1, 0.5, 0.0, 0.0}},
        {"rayleigh:0", std::nullopt},
        {"rayleigh:51", std::nullopt},
        {"rayleigh:", std::nullopt},
        {"rayleigh:1x", std::nullopt},
        {"Moderate", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = propagation_preset(c.name);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->paths, c.expected->paths) << c.name;
        EXPECT_EQ(got->doppler_spread, c.expected->doppler_spread) << c.name;
        EXPECT_EQ(got->delay, c.expected->delay) << c.name;
    }
}

// A faded signal keeps its SNR as the mean over the transmission, is drawn
// again the same from the same seed, and differs from another's; a steady
// one is place_signal's, sample for sample.
TEST(Propagation, FadingKeepsTheMeanPowerAndTheSeedDecides)
{
    const std::vector<std::uint8_t> tones = cq_tones();
    const int rate = RECEIVE_RATE;
    const std::size_t length = period_sample_count(FT8_MODE, rate);
    const float amplitude = 0.01f;
    const auto place = [&](const Propagation& propagation, std::uint64_t seed) {
        std::vector<float> period(length, 0.0f);
        NoiseSource fading;
        start_noise(fading, seed);
        EXPECT_EQ(place_propagated_signal(period, 6000, tones, FT8_MODE, 1200.0f, amplitude, rate, propagation, fading),
                  PlaceResult::Ok);
        return period;
    };
    const auto power = [](const std::vector<float>& period) {
        double sum = 0.0;
        for (const float x : period) sum += static_cast<double>(x) * x;
        return sum;
    };
    std::vector<float> steady(length, 0.0f);
    std::vector<float> scratch(place_scratch_size(FT8_MODE, rate));
    ASSERT_EQ(place_signal(steady, 6000, tones, FT8_MODE, 1200.0f, amplitude, rate, scratch), PlaceResult::Ok);
    EXPECT_EQ(place(Propagation{}, 1), steady);
    for (const char* name : {"good", "moderate", "poor", "flutter", "rayleigh:2"}) {
        const std::vector<float> faded = place(*propagation_preset(name), 7);
        EXPECT_NEAR(power(faded) / power(steady), 1.0, 1e-4) << name;
        EXPECT_EQ(faded, place(*propagation_preset(name), 7)) << name;
        EXPECT_NE(faded, place(*propagation_preset(name), fading_seed(7, 1))) << name;
        EXPECT_NE(faded, steady) << name;
    }
    EXPECT_NE(fading_seed(1, 0), fading_seed(1, 1));
    EXPECT_NE(fading_seed(1, 0), fading_seed(2, 0));
    // A slow fade changes little from one tenth of a second to the next;
    // flutter (10 Hz) is another channel each time: the power over adjacent
    // tenths is close to the same for one, unrelated for the other.
    const auto adjacent_correlation = [&](const std::vector<float>& period) {
        std::vector<double> blocks;
        for (std::size_t at = 6000 + 1200; at + 1200 <= 6000 + 151680 - 1200; at += 1200) {
            double sum = 0.0;
            for (std::size_t j = at; j < at + 1200; ++j) sum += static_cast<double>(period[j]) * period[j];
            blocks.push_back(sum);
        }
        double mean = 0.0;
        for (const double b : blocks) mean += b / static_cast<double>(blocks.size());
        double together = 0.0, apart = 0.0;
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i) together += (blocks[i] - mean) * (blocks[i + 1] - mean);
        for (const double b : blocks) apart += (b - mean) * (b - mean);
        return together / apart;
    };
    EXPECT_GT(adjacent_correlation(place(*propagation_preset("good"), 7)), 0.9);
    EXPECT_LT(adjacent_correlation(place(*propagation_preset("flutter"), 7)), 0.5);
}

// A drift of 4 Hz over the period turns a steady tone's phase as a chirp:
// at the start and the end of the transmission the signal's frequency is
// 12.64 / 15 x 2 Hz below and above its own, read off its correlation with
// the steady signal shifted by those amounts.
TEST(Propagation, DriftSweepsTheFrequencyThroughTheMiddle)
{
    const std::vector<std::uint8_t> tones = cq_tones();
    const std::size_t length = period_sample_count(FT8_MODE, RECEIVE_RATE);
    std::vector<float> drifting(length, 0.0f);
    NoiseSource unused;
    start_noise(unused, 1);
    ASSERT_EQ(place_propagated_signal(drifting, 0, tones, FT8_MODE, 1200.0f, 1.0f, RECEIVE_RATE,
                                      Propagation{0, 0.0, 0.0, 4.0}, unused),
              PlaceResult::Ok);
    // Against the steady signal at +-d Hz over the first and last second.
    const auto match = [&](float frequency, std::size_t from) {
        std::vector<float> steady(length, 0.0f);
        std::vector<float> scratch(place_scratch_size(FT8_MODE, RECEIVE_RATE));
        place_signal(steady, 0, tones, FT8_MODE, frequency, 1.0f, RECEIVE_RATE, scratch);
        double dot = 0.0, a = 0.0, b = 0.0;
        for (std::size_t j = from; j < from + 6000; ++j) {
            dot += static_cast<double>(drifting[j]) * steady[j];
            a += static_cast<double>(drifting[j]) * drifting[j];
            b += static_cast<double>(steady[j]) * steady[j];
        }
        return std::fabs(dot) / std::sqrt(a * b);
    };
    const float edge = static_cast<float>(4.0 * (12.64 / 2.0) / 15.0);  // 1.69 Hz
    EXPECT_GT(match(1200.0f - edge + 0.2f, 0), match(1200.0f, 0));
    EXPECT_GT(match(1200.0f + edge - 0.2f, 151680 - 6000), match(1200.0f, 151680 - 6000));
}

// A clock 1000 ppm slow records a tone 1000 ppm low.
TEST(Propagation, ASlowClockStretchesWhatItRecords)
{
    const double frequency = 1500.0;
    std::vector<float> air(12000);
    for (std::size_t n = 0; n < air.size(); ++n) air[n] = static_cast<float>(std::sin(2.0 * M_PI * frequency * n / 12000.0));
    std::vector<float> recorded(11000);
    record_with_clock_error(air, 1000.0, recorded);
    double worst = 0.0;
    for (std::size_t n = 100; n < 10900; ++n) {
        const double expected = std::sin(2.0 * M_PI * frequency / 1.001 * n / 12000.0);
        worst = std::max(worst, std::fabs(recorded[n] - expected));
    }
    EXPECT_LT(worst, 2e-3);
}

}  // namespace
}  // namespace skedtone
