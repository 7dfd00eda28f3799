#include "synth/gfsk.hpp"

#include "support/tones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace skedtone {
namespace {

constexpr int RATE = 48000;

struct ModeCase {
    const char* name;
    float period;
    float bt;
    int samples_per_symbol;
    int tone_levels;
};

const ModeCase FT8_MODE = {"FT8", 0.16f, 2.0f, 7680, 8};
const ModeCase FT4_MODE = {"FT4", 0.048f, 1.0f, 2304, 4};

std::vector<float> render(const std::vector<std::uint8_t>& tones, float f0, const ModeCase& mode)
{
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
    int cycles = -1;
    for (std::size_t k = begin; k + 1 < end; ++k) {
        if (out[k] < 0.0f && out[k + 1] >= 0.0f) {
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
    EXPECT_EQ(gfsk_samples_per_symbol(8, 0.1f), 1);
}

TEST(Gfsk, EndsAreSilentAndTheBodyHasUnitAmplitude)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        const std::vector<std::uint8_t> tones = {0, 3, 1, 2, 3, 0, 1};
        const auto out = render(tones, 1000.0f, mode);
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
        for (int i = 0; i < 24; ++i) tones.push_back(static_cast<std::uint8_t>((i * 5) % mode.tone_levels));
        const float f0 = 2500.0f;
        const auto out = render(tones, f0, mode);
        const double top = f0 + (mode.tone_levels - 1) * static_cast<double>(RATE) / mode.samples_per_symbol;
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
            tones.push_back(static_cast<std::uint8_t>((state >> 24) % static_cast<unsigned>(mode.tone_levels)));
        }
        const float f0 = 1500.0f;
        const auto out = render(tones, f0, mode);
        for (std::size_t j = 0; j < tones.size(); ++j) {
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
        for (const float sample : out) ASSERT_FALSE(std::isnan(sample));
        const double expected = 800.0 + (mode.tone_levels - 1) * static_cast<double>(RATE) / mode.samples_per_symbol;
        const std::size_t s = out.size();
        EXPECT_NEAR(measured_frequency(out, s / 4, 3 * s / 4), expected, 0.5);
    }
}

// Renders through the caller-owned renderer, one block at a time.
std::vector<float> render_in_blocks(const std::vector<std::uint8_t>& tones, float f0, const ModeCase& mode)
{
    std::vector<float> scratch(gfsk_scratch_size(RATE, mode.period));
    GfskRenderer renderer;
    EXPECT_EQ(gfsk_start(renderer, scratch, tones, f0, mode.bt, mode.period, RATE), GfskResult::Ok);
    std::vector<float> block(static_cast<std::size_t>(mode.samples_per_symbol) + 3, NAN);
    std::vector<float> out;
    while (gfsk_render_block(renderer, block) == GfskResult::Ok) {
        // Exactly one symbol period is written, never more.
        EXPECT_TRUE(std::isnan(block[static_cast<std::size_t>(mode.samples_per_symbol)]));
        out.insert(out.end(), block.begin(), block.begin() + mode.samples_per_symbol);
    }
    EXPECT_EQ(gfsk_render_block(renderer, block), GfskResult::Finished);
    return out;
}

TEST(Gfsk, BlocksGiveTheSameSamplesAsTheWholeRendering)
{
    const std::vector<std::vector<std::uint8_t>> sequences = {{5}, {0, 7}, {7, 0, 3, 3, 1, 6, 2, 4, 5}};
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        for (const auto& tones : sequences) {
            const auto whole = render(tones, 1777.7f, mode);
            const auto blocks = render_in_blocks(tones, 1777.7f, mode);
            // Bit for bit, not merely close.
            ASSERT_EQ(blocks.size(), whole.size());
            EXPECT_EQ(std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)), 0)
                << mode.name << ", " << tones.size() << " tones";
        }
    }
}

// The quadrature pair: the sine is the rendering, and the cosine the same
// phase a quarter turn on, under the same envelope, at both the 48 kHz of the
// encoder and a receiver's 12 kHz (where the phase steps are larger). Within
// a thousandth: the encoder rounds its phase to a float at every sample, the
// quadrature pair follows it exactly within each block. Tone values far
// beyond a frame's (any value renders) turn the phase by more than its
// short series covers.
TEST(Gfsk, QuadratureRenderingIsTheSineAndTheCosineOfOnePhase)
{
    const std::vector<std::uint8_t> frame_like = {7, 0, 3, 3, 1, 6, 2, 4, 5};
    const std::vector<std::uint8_t> wide = {0, 200, 13, 255};
    for (const auto& tones : {frame_like, wide}) {
        for (const int rate : {RATE, 12000}) {
            for (const auto& mode : {FT8_MODE, FT4_MODE}) {
                const auto s = static_cast<std::size_t>(gfsk_samples_per_symbol(rate, mode.period));
                std::vector<float> scratch(gfsk_scratch_size(rate, mode.period));
                std::vector<float> sine(tones.size() * s, NAN);
                std::vector<float> cosine(tones.size() * s, NAN);
                GfskRenderer renderer;
                ASSERT_EQ(gfsk_start(renderer, scratch, tones, 1777.7f, mode.bt, mode.period, rate), GfskResult::Ok);
                for (std::size_t at = 0; at < sine.size(); at += s) {
                    ASSERT_EQ(gfsk_render_block_quadrature(renderer, std::span(sine).subspan(at), std::span(cosine).subspan(at)),
                              GfskResult::Ok);
                }
                EXPECT_EQ(gfsk_render_block_quadrature(renderer, sine, cosine), GfskResult::Finished);
                std::vector<float> whole(sine.size());
                ASSERT_EQ(render_gfsk_waveform(tones, 1777.7f, mode.bt, mode.period, rate, whole), GfskResult::Ok);
                // A quarter turn on from the start: the cosine, as the renderer
                // itself would give it.
                std::vector<float> quarter(sine.size());
                ASSERT_EQ(gfsk_start(renderer, scratch, tones, 1777.7f, mode.bt, mode.period, rate), GfskResult::Ok);
                renderer.phase = static_cast<float>(std::numbers::pi / 2.0);
                for (std::size_t at = 0; at < quarter.size(); at += s) gfsk_render_block(renderer, std::span(quarter).subspan(at));
                double worst_sine = 0.0;
                double worst_cosine = 0.0;
                for (std::size_t j = 0; j < sine.size(); ++j) {
                    worst_sine = std::max(worst_sine, static_cast<double>(std::fabs(sine[j] - whole[j])));
                    worst_cosine = std::max(worst_cosine, static_cast<double>(std::fabs(cosine[j] - quarter[j])));
                }
                EXPECT_LT(worst_sine, 1e-3) << mode.name << " at " << rate << ", " << tones.size() << " tones";
                EXPECT_LT(worst_cosine, 1e-3) << mode.name << " at " << rate << ", " << tones.size() << " tones";
            }
        }
    }
    std::vector<float> scratch(gfsk_scratch_size(RATE, 0.16f));
    std::vector<float> out(7680);
    GfskRenderer renderer;
    ASSERT_EQ(gfsk_start(renderer, scratch, frame_like, 1000.0f, 2.0f, 0.16f, RATE), GfskResult::Ok);
    EXPECT_EQ(gfsk_render_block_quadrature(renderer, out, std::span(out).first(7679)), GfskResult::OutputTooSmall);
}

TEST(Gfsk, RefusesWhatItCannotRender)
{
    const std::vector<std::uint8_t> tones = {1, 2, 3};
    std::vector<float> scratch(gfsk_scratch_size(RATE, 0.16f));
    std::vector<float> out(3 * 7680);
    GfskRenderer renderer;
    const std::vector<std::uint8_t> none;
    struct Case {
        const char* what;
        GfskResult result;
        std::span<const std::uint8_t> tones;
        float f0;
        float bt;
        float period;
        int rate;
        std::size_t scratch;
    };
    const Case cases[] = {
        {"no tones", GfskResult::NoTones, none, 1000.0f, 2.0f, 0.16f, RATE, scratch.size()},
        {"zero period", GfskResult::BadTiming, tones, 1000.0f, 2.0f, 0.0f, RATE, scratch.size()},
        {"negative rate", GfskResult::BadTiming, tones, 1000.0f, 2.0f, 0.16f, -48000, scratch.size()},
        {"NaN period", GfskResult::BadTiming, tones, 1000.0f, 2.0f, NAN, RATE, scratch.size()},
        {"huge period", GfskResult::BadTiming, tones, 1000.0f, 2.0f, 1e9f, RATE, scratch.size()},
        {"NaN frequency", GfskResult::BadFrequency, tones, NAN, 2.0f, 0.16f, RATE, scratch.size()},
        {"infinite frequency", GfskResult::BadFrequency, tones, INFINITY, 2.0f, 0.16f, RATE, scratch.size()},
        {"NaN bandwidth-time", GfskResult::BadFrequency, tones, 1000.0f, NAN, 0.16f, RATE, scratch.size()},
        {"short scratch", GfskResult::ScratchTooSmall, tones, 1000.0f, 2.0f, 0.16f, RATE, scratch.size() - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gfsk_start(renderer, std::span(scratch).first(c.scratch), c.tones, c.f0, c.bt, c.period, c.rate),
                  c.result)
            << c.what;
        // A renderer that did not start renders nothing.
        EXPECT_EQ(gfsk_render_block(renderer, out), GfskResult::Finished) << c.what;
        if (c.result != GfskResult::ScratchTooSmall) {
            EXPECT_EQ(render_gfsk_waveform(c.tones, c.f0, c.bt, c.period, c.rate, out), c.result) << c.what;
        }
    }

    // Output too small: for one block, and for the whole sequence, where
    // nothing is written.
    ASSERT_EQ(gfsk_start(renderer, scratch, tones, 1000.0f, 2.0f, 0.16f, RATE), GfskResult::Ok);
    EXPECT_EQ(gfsk_render_block(renderer, std::span(out).first(7679)), GfskResult::OutputTooSmall);
    std::vector<float> short_out(3 * 7680 - 1, 7.0f);
    EXPECT_EQ(render_gfsk_waveform(tones, 1000.0f, 2.0f, 0.16f, RATE, short_out), GfskResult::OutputTooSmall);
    EXPECT_EQ(short_out.front(), 7.0f);
}

// The smoothing pulse, whatever the maths library: symmetric about its
// centre, one half at the symbol boundaries, and of unit area, so that a run
// of one tone settles on that tone's frequency.
TEST(Gfsk, SmoothingPulseIsSymmetricHalfAtTheBoundariesAndOfUnitArea)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        const auto s = static_cast<std::size_t>(mode.samples_per_symbol);
        std::vector<float> pulse(3 * s);
        gfsk_smoothing_pulse(pulse, s, mode.bt);
        for (std::size_t i = 1; i < 3 * s; ++i) {
            ASSERT_NEAR(pulse[i], pulse[3 * s - i], 2e-6f) << "entry " << i;
        }
        EXPECT_NEAR(pulse[s], 0.5f, 1e-6f);
        EXPECT_NEAR(pulse[2 * s], 0.5f, 1e-6f);
        EXPECT_LT(pulse[0], 1e-4f);
        double area = 0.0;
        for (const float value : pulse) area += value;
        EXPECT_NEAR(area / static_cast<double>(s), 1.0, 1e-4);
    }
}

// The pulse as its definition computes it, one erff per term, bit for bit:
// the renderer takes over erf values whose arguments repeat, and must not
// change a single one by that.
TEST(Gfsk, SmoothingPulseEqualsItsDirectComputation)
{
    for (const auto& [symbol, bt] : {std::pair<std::size_t, float>{7680, 2.0f}, {2304, 1.0f}, {1920, 2.0f},
                                     {576, 1.0f}, {1, 2.0f}, {7, 1.5f}}) {
        std::vector<float> pulse(3 * symbol);
        gfsk_smoothing_pulse(pulse, symbol, bt);
        const float k = bt * 5.336446f;
        const float s = static_cast<float>(symbol);
        for (std::size_t i = 0; i < pulse.size(); ++i) {
            const float position = static_cast<float>(i) / s;
            const float t = position - 1.5f;
            const float lead = t + 0.5f;
            const float trail = t - 0.5f;
            const float a = erff(lead * k);
            const float b = erff(trail * k);
            const float difference = a - b;
            const float expected = difference * 0.5f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(pulse[i]), std::bit_cast<std::uint32_t>(expected))
                << "S " << symbol << ", entry " << i;
        }
    }
}

// The frequency path across tone steps, measured from the samples, against
// the Gaussian-smoothed path computed in double precision from its
// definition: every tone's rectangular pulse convolved with a Gaussian of
// bandwidth-time product bt.
TEST(Gfsk, InstantaneousFrequencyFollowsTheSmoothedPath)
{
    for (const auto& mode : {FT8_MODE, FT4_MODE}) {
        SCOPED_TRACE(mode.name);
        const std::vector<std::uint8_t> tones = {0, static_cast<std::uint8_t>(mode.tone_levels - 1), 1, 1, 0};
        const float f0 = 1500.0f;
        const auto out = render(tones, f0, mode);
        const auto s = static_cast<double>(mode.samples_per_symbol);
        const double spacing = RATE / s;
        const double width = mode.bt * std::numbers::pi * std::sqrt(2.0 / std::numbers::ln2);
        const auto pulse = [&](double t) {
            return std::fabs(t) >= 1.5 ? 0.0 : (std::erf(width * (t + 0.5)) - std::erf(width * (t - 0.5))) / 2.0;
        };
        // The frequency between samples k and k + 1, in Hz; the first and
        // the last tone continue beyond the ends.
        const auto reference = [&](double k) {
            double f = f0;
            const int n = static_cast<int>(tones.size());
            for (int j = -1; j <= n; ++j) {
                const int tone = tones[static_cast<std::size_t>(std::clamp(j, 0, n - 1))];
                f += tone * spacing * pulse((k + 0.5) / s - (j + 0.5));
            }
            return f;
        };
        double worst = 0.0;
        for (std::size_t k = static_cast<std::size_t>(s / 2); k + 1 < out.size() - static_cast<std::size_t>(s / 2); ++k) {
            if (std::fabs(out[k]) < 0.7f) continue;
            // For a sine, x[k-1] + x[k+1] = 2 cos(w) x[k] at step w.
            const double c = (static_cast<double>(out[k - 1]) + out[k + 1]) / (2.0 * out[k]);
            const double measured = std::acos(std::clamp(c, -1.0, 1.0)) * RATE / (2.0 * std::numbers::pi);
            const double expected = (reference(static_cast<double>(k) - 1.0) + reference(static_cast<double>(k))) / 2.0;
            worst = std::max(worst, std::fabs(measured - expected));
        }
        // The three-sample estimate itself is good to about 0.25 Hz here; a
        // pulse 10% too narrow or wide is off by more than 1 Hz.
        EXPECT_LT(worst, 0.4) << "Hz, largest difference";
    }
}

}  // namespace
}  // namespace skedtone
