/*
 * Checks the GFSK waveform renderer from the outside, by looking only at the samples it writes.
 * Most tests build a tone sequence, render it into a buffer for the FT8 and FT4 settings, and then
 * examine amplitude, sample-to-sample steps, frequency or the tone of a symbol. Frequency is read
 * in two independent ways, from zero crossings and by correlation. The streaming tests use the
 * whole-buffer render as their reference, and check that the sink's return value controls how long
 * streaming goes on.
 */
#include "synth/gfsk.hpp"

#include "support/tones.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace skedtone {
namespace {

// Keep this equal to the default rate of strongest_tone, which is called below without one.
constexpr int RATE = 48000;

struct ModeCase {
    const char* name;
    float period;
    float bt;
    // Written out rather than computed by the code under test, so it must equal RATE x period:
    // 48000 x 0.16 = 7680.
    int samples_per_symbol;
    // Never passed to the renderer; the tests use it to choose tones and to work out the expected
    // frequencies.
    int tone_levels;
};

const ModeCase FT8_MODE = {"FT8", 0.16f, 2.0f, 7680, 8};
const ModeCase FT4_MODE = {"FT4", 0.048f, 1.0f, 2304, 4};

std::vector<float> render(const std::vector<std::uint8_t>& tones, float f0, const ModeCase& mode)
{
    // Prefilled with NaN so that a sample the renderer leaves unwritten fails the comparisons in
    // the tests instead of passing as silence.
    std::vector<float> out(tones.size() * static_cast<std::size_t>(mode.samples_per_symbol), NAN);
    render_gfsk_waveform(tones, f0, mode.bt, mode.period, RATE, out);
    return out;
}

// Frequency of a stretch of unit sine, from the times of its rising zero
// crossings (interpolated between samples).
double measured_frequency(const std::vector<float>& out, std::size_t begin, std::size_t end)
{
    double first = -1.0;
    double last = -1.0;
    // Starts at -1 because n crossings enclose n - 1 cycles. The stretch needs at least two rising
    // crossings; with fewer, the division at the end is by zero and gives no finite frequency.
    int cycles = -1;
    for (std::size_t k = begin; k + 1 < end; ++k) {
        if (out[k] < 0.0f && out[k + 1] >= 0.0f) {
            // Linear interpolation: -0.2 at k and 0.6 at k + 1 give k + (-0.2 / -0.8) = k + 0.25.
            const double crossing = static_cast<double>(k) + out[k] / (out[k] - out[k + 1]);
            if (first < 0.0) first = crossing;
            last = crossing;
            ++cycles;
        }
    }
    return cycles * static_cast<double>(RATE) / (last - first);
}

TEST(Gfsk, SamplesPerSymbolFollowRateAndPeriod)
{
    EXPECT_EQ(gfsk_samples_per_symbol(RATE, 0.16f), 7680);
    EXPECT_EQ(gfsk_samples_per_symbol(RATE, 0.048f), 2304);
    EXPECT_EQ(gfsk_samples_per_symbol(12000, 0.16f), 1920);
    // 8 x 0.1 is 0.8, which truncation would turn into 0 samples.
    EXPECT_EQ(gfsk_samples_per_symbol(8, 0.1f), 1);
}

TEST(Gfsk, EndsAreSilentAndTheBodyHasUnitAmplitude)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        const std::vector<std::uint8_t> tones = {0, 3, 1, 2, 3, 0, 1};
        const auto out = render(tones, 1000.0f, mode);
        // An eighth of a symbol at each end is kept out of the peak search: 960 samples for FT8,
        // 288 for FT4.
        const std::size_t ramp = static_cast<std::size_t>(mode.samples_per_symbol / 8);
        EXPECT_EQ(out.front(), 0.0f);
        EXPECT_EQ(out.back(), 0.0f);
        float body_peak = 0.0f;
        for (std::size_t k = 0; k < out.size(); ++k) {
            ASSERT_LE(std::fabs(out[k]), 1.0f) << "sample " << k;
            if (k >= ramp && k + ramp < out.size()) body_peak = std::max(body_peak, std::fabs(out[k]));
        }
        EXPECT_GT(body_peak, 0.9999f);
        // The ramps rise from nothing: within the first few samples of each end
        // the envelope is tiny, a quarter of the way in it is about 0.15.
        const std::size_t quarter = ramp / 4;
        for (std::size_t k = 0; k < quarter; ++k) {
            EXPECT_LE(std::fabs(out[k]), 0.15f);
            EXPECT_LE(std::fabs(out[out.size() - 1 - k]), 0.15f);
        }
    }
}

TEST(Gfsk, PhaseIsContinuous)
{
    // No sample-to-sample step may exceed the largest phase step of the
    // highest tone, which a phase jump at a symbol boundary would.
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        std::vector<std::uint8_t> tones;
        // Steps of 5 reach every level: 0, 5, 2, 7, 4, 1, 6, 3 with eight levels and 0, 1, 2, 3
        // with four, so no two neighbouring symbols are equal.
        for (int i = 0; i < 24; ++i) tones.push_back(static_cast<std::uint8_t>((i * 5) % mode.tone_levels));
        const float f0 = 2500.0f;
        const auto out = render(tones, f0, mode);
        const double top = f0 + (mode.tone_levels - 1) * static_cast<double>(RATE) / mode.samples_per_symbol;
        // A unit sine changes by no more than its phase does. For FT8 the top tone is 2500 + 7 x
        // 6.25 = 2543.75 Hz, a limit of about 0.333 per sample; the last factor leaves room for
        // rounding.
        const double largest_step = 2.0 * std::numbers::pi * top / RATE * 1.0001;
        for (std::size_t k = 0; k + 1 < out.size(); ++k) {
            ASSERT_LE(std::fabs(out[k + 1] - out[k]), largest_step) << "between samples " << k << " and " << k + 1;
        }
    }
}

TEST(Gfsk, SteadyToneSettlesOnItsFrequency)
{
    // Tone t sounds at f0 + t x rate / S: 6.25 Hz steps for FT8, 20.8333 Hz
    // steps for FT4. Measured over the middle symbols of a run of five.
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        const double spacing = static_cast<double>(RATE) / mode.samples_per_symbol;
        for (int tone = 0; tone < mode.tone_levels; ++tone) {
            for (const float f0 : {200.0f, 1234.5f, 2500.0f}) {
                const std::vector<std::uint8_t> tones(5, static_cast<std::uint8_t>(tone));
                const auto out = render(tones, f0, mode);
                const std::size_t s = static_cast<std::size_t>(mode.samples_per_symbol);
                EXPECT_NEAR(measured_frequency(out, s, 4 * s), f0 + tone * spacing, 0.01)
                    << mode.name << " tone " << tone << " at " << f0 << " Hz";
            }
        }
    }
}

TEST(Gfsk, EverySymbolCarriesItsTone)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        std::vector<std::uint8_t> tones;
        std::uint32_t state = 7;
        for (int i = 0; i < 40; ++i) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat after short
            // periods. The first state is 1025555898, whose top byte 61 gives tone 5 of 8 or 1 of
            // 4.
            tones.push_back(static_cast<std::uint8_t>((state >> 24) % static_cast<unsigned>(mode.tone_levels)));
        }
        const float f0 = 1500.0f;
        const auto out = render(tones, f0, mode);
        for (std::size_t j = 0; j < tones.size(); ++j) {
            // The phase a symbol starts with depends on the symbols before it, but the sum of the
            // squared sine and cosine correlations does not depend on phase. The span is spelled
            // out because template deduction won't convert a vector.
            EXPECT_EQ(testing::strongest_tone(std::span<const float>(out), j, static_cast<std::size_t>(mode.samples_per_symbol), f0,
                                               mode.tone_levels),
                      tones[j]) << "symbol " << j;
        }
    }
}

TEST(Gfsk, SingleToneFillsOneSymbol)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        const auto out = render({static_cast<std::uint8_t>(mode.tone_levels - 1)}, 800.0f, mode);
        EXPECT_EQ(out.front(), 0.0f);
        EXPECT_EQ(out.back(), 0.0f);
        // Checked separately because the zero-crossing search skips NaN silently, and it covers
        // only the middle half of the symbol.
        for (const float sample : out) ASSERT_FALSE(std::isnan(sample));
        const double expected = 800.0 + (mode.tone_levels - 1) * static_cast<double>(RATE) / mode.samples_per_symbol;
        const std::size_t s = out.size();
        EXPECT_NEAR(measured_frequency(out, s / 4, 3 * s / 4), expected, 0.5);
    }
}

TEST(Gfsk, StreamingGivesTheSameSamplesBlockByBlock)
{
    // One symbol that is both first and last, a pair with a wide jump, and a longer run with a
    // repeated tone.
    const std::vector<std::vector<std::uint8_t>> sequences = {{5}, {0, 7}, {7, 0, 3, 3, 1, 6, 2, 4, 5}};
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        for (const auto& tones : sequences) {
            const auto whole = render(tones, 1777.7f, mode);
            std::vector<float> streamed;
            std::size_t blocks = 0;
            const bool finished = stream_gfsk_waveform(tones, 1777.7f, mode.bt, mode.period, RATE,
                                                       [&](std::span<const float> block) {
                                                           EXPECT_EQ(block.size(), mode.samples_per_symbol);
                                                           // The span doesn't own its samples, so they are
                                                           // copied out during the call.
                                                           streamed.insert(streamed.end(), block.begin(), block.end());
                                                           ++blocks;
                                                           return true;
                                                       });
            EXPECT_TRUE(finished);
            EXPECT_EQ(blocks, tones.size());
            // Bit for bit, not merely close.
            ASSERT_EQ(streamed.size(), whole.size());
            // The size assertion must come first, since memcmp reads whole.size() floats from both
            // buffers. Unlike float equality, it also tells 0.0f from -0.0f.
            EXPECT_EQ(std::memcmp(streamed.data(), whole.data(), whole.size() * sizeof(float)), 0)
                << mode.name << ", " << tones.size() << " tones";
        }
    }
}

TEST(Gfsk, StreamingStopsWhenTheSinkSaysSo)
{
    const std::vector<std::uint8_t> tones(10, 2);
    int blocks = 0;
    const bool finished = stream_gfsk_waveform(tones, 1000.0f, 2.0f, 0.16f, RATE, [&](std::span<const float>) {
        // True for the first two blocks and false for the third, so a count of 3 out of 10 shows
        // that the sink isn't called again after refusing.
        return ++blocks < 3;
    });
    EXPECT_FALSE(finished);
    EXPECT_EQ(blocks, 3);
}

}  // namespace
}  // namespace skedtone
