#include "synth/gfsk.hpp"

#include "synth/phase.hpp"

#include <math.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

namespace skedtone {

namespace {

constexpr double TWO_PI = 6.283185307179586;
// π·sqrt(2 / ln 2), rounded to the float that the waveform has always used
// (0x40AAC42A; the nearest float would be 0x40AAC42B).
constexpr float GAUSSIAN_WIDTH = 5.336446f;
// Limits that keep (N + 2)·S, the length of the whole phase-step track, well
// inside a 32-bit count: about 100 s at 48 kHz, far more than any mode sends.
constexpr int MAX_SAMPLES_PER_SYMBOL = 1 << 20;
constexpr std::size_t MAX_TONES = 1024;

// The frequency pulse of one symbol after Gaussian smoothing: three symbols
// long, centred on entry 1.5·S, 0.5 at the symbol boundaries.
//
// Entry i is (erf(lead·K) - erf(trail·K)) / 2 with lead = t + 0.5 and
// trail = t - 0.5, t = i / S - 1.5. The trail argument of entry i + S is
// often, bit for bit, the lead argument of entry i; erff of the same float is
// the same float, so that value is taken over instead of computed again,
// which saves about half of the erff calls and changes no bit.
float lead_argument(std::size_t i, float s, float k)
{
    const float position = static_cast<float>(i) / s;
    const float t = position - 1.5f;
    const float lead = t + 0.5f;
    return lead * k;
}

float trail_argument(std::size_t i, float s, float k)
{
    const float position = static_cast<float>(i) / s;
    const float t = position - 1.5f;
    const float trail = t - 0.5f;
    return trail * k;
}

void fill_smoothing_pulse(std::span<float> pulse, std::size_t symbol, float bt)
{
    const float k = bt * GAUSSIAN_WIDTH;
    const float s = static_cast<float>(symbol);
    // First every erf of a lead argument, then, from the last entry down so
    // that entry i - S still holds its erf, the trail terms and the pulse.
    for (std::size_t i = 0; i < pulse.size(); ++i) {
        pulse[i] = erff(lead_argument(i, s, k));
    }
    for (std::size_t i = pulse.size(); i-- > 0;) {
        const float trail = trail_argument(i, s, k);
        const bool same = i >= symbol && std::bit_cast<std::uint32_t>(trail) ==
                                             std::bit_cast<std::uint32_t>(lead_argument(i - symbol, s, k));
        const float a = pulse[i];
        const float b = same ? pulse[i - symbol] : erff(trail);
        const float difference = a - b;
        pulse[i] = difference * 0.5f;
    }
}

// Rises from 0 to just below 1 over the first R samples; the last R samples
// fall the same way, mirrored.
void fill_ramp(std::span<float> ramp)
{
    const double steps = static_cast<double>(2 * ramp.size());
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const float angle = static_cast<float>(static_cast<double>(i) * TWO_PI / steps);
        const float rise = 1.0f - cosf(angle);
        ramp[i] = rise * 0.5f;
    }
}

// The phase advances from output sample k to k + 1 for the samples of symbol
// period b, that is entries (b + 1)·S to (b + 2)·S - 1 of the phase-step track
// that starts one symbol before the first tone. Each entry is built exactly as
// in the whole track: the base step, then the pulses of the symbols that
// overlap it in increasing order (the one before, this one, the one after),
// then the continuation of the last tone beyond the end, then that of the
// first tone before the start. Only with a single tone do both continuations
// reach the same entries, and then in that order.
void fill_phase_steps(const GfskRenderer& w, std::size_t b, std::span<float> steps)
{
    const std::size_t s = w.symbol;
    const std::size_t n = w.tones.size();
    // Plain loops over arrays, which the compiler vectorizes: each entry
    // still sees its multiplies and adds one by one, in the order above, each
    // rounded on its own (no contraction into fused multiply-adds).
    float* const step = steps.data();
    const float* const pulse = w.pulse.data();
    const float base = w.base_step;
    const float tone_step = w.tone_step;
    const auto deviation = [&](std::size_t j) { return static_cast<float>(w.tones[j]) * tone_step; };
    if (b > 0 && b + 1 < n) {
        // Every block but the first and the last: three overlapping pulses,
        // summed in one pass.
        const float before = deviation(b - 1);
        const float own = deviation(b);
        const float after = deviation(b + 1);
        const float* const tail = pulse + 2 * s;  // of the symbol before
        const float* const middle = pulse + s;    // of this symbol
        const float* const head = pulse;          // of the symbol after
        for (std::size_t m = 0; m < s; ++m) {
            float value = base;
            value += before * tail[m];
            value += own * middle[m];
            value += after * head[m];
            step[m] = value;
        }
        return;
    }
    for (std::size_t m = 0; m < s; ++m) {
        step[m] = base;
    }
    for (std::size_t j = (b == 0 ? 0 : b - 1); j <= b + 1 && j < n; ++j) {
        const float d = deviation(j);
        const float* const part = pulse + (b + 1 - j) * s;
        for (std::size_t m = 0; m < s; ++m) {
            const float term = d * part[m];
            step[m] += term;
        }
    }
    if (b == n - 1) {
        const float last_tone = static_cast<float>(w.tones[n - 1]);
        for (std::size_t m = 0; m < s; ++m) {
            const float tail_pulse = tone_step * pulse[m];
            step[m] += tail_pulse * last_tone;
        }
    }
    if (b == 0) {
        const float first_tone = static_cast<float>(w.tones[0]);
        const float* const lead = pulse + 2 * s;
        for (std::size_t m = 0; m < s; ++m) {
            const float lead_pulse = tone_step * lead[m];
            step[m] += lead_pulse * first_tone;
        }
    }
}

// The raised-cosine envelope over the first and the last samples of the
// sequence, on symbol period b's samples `out`.
void apply_ramp(const GfskRenderer& w, std::size_t b, std::span<float> out)
{
    const std::size_t first = b * w.symbol;
    const std::size_t r = w.ramp.size();
    for (std::size_t i = first; i < r && i < first + w.symbol; ++i) {
        out[i - first] *= w.ramp[i];
    }
    for (std::size_t k = (w.length - r > first ? w.length - r : first); k < first + w.symbol; ++k) {
        out[k - first] *= w.ramp[w.length - 1 - k];
    }
}

// The phase path of symbol period b, one sample at a time: emit(m, p) is
// handed each sample's index in the block and its phase, which then advances
// by the sample's step, wrapped as the encoder wraps it. Returns the phase
// after the block.
template <typename Emit>
float run_phase(const GfskRenderer& w, std::span<const float> steps, float phase, Emit emit)
{
    const float* const step = steps.data();
    float p = phase;
    if (w.steps_within_one_turn) {
        // The phase is sequential by nature. Eight samples to a pass, with
        // fixed offsets, share the loop's own bookkeeping.
        std::size_t m = 0;
        for (; m + 8 <= w.symbol; m += 8) {
            const float* const eight_steps = step + m;
#pragma GCC unroll 8
            for (std::size_t u = 0; u < 8; ++u) {
                emit(m + u, p);
                p = wrap_phase(p + eight_steps[u]);
            }
        }
        for (; m < w.symbol; ++m) {
            emit(m, p);
            p = wrap_phase(p + step[m]);
        }
    } else {
        for (std::size_t m = 0; m < w.symbol; ++m) {
            emit(m, p);
            const float advanced = p + step[m];
            p = fmodf(advanced, TWO_PI_FLOAT);
        }
    }
    return p;
}

// Renders symbol period b into `out` (S samples), carrying the phase from the
// previous period to the next one.
void render_symbol_period(const GfskRenderer& w, std::size_t b, std::span<float> steps, std::span<float> out,
                          float& phase)
{
    fill_phase_steps(w, b, steps);
    float* const samples = out.data();
    phase = run_phase(w, steps, phase, [samples](std::size_t m, float p) { samples[m] = sinf(p); });
    apply_ramp(w, b, out);
}

// The same samples as render_symbol_period into `sine`, and the cosine of
// each sample's phase into `cosine`.
void render_symbol_period_iq(const GfskRenderer& w, std::size_t b, std::span<float> steps, std::span<float> sine,
                             std::span<float> cosine, float& phase)
{
    fill_phase_steps(w, b, steps);
    float* const s = sine.data();
    float* const c = cosine.data();
    phase = run_phase(w, steps, phase, [s, c](std::size_t m, float p) {
        s[m] = sinf(p);
        c[m] = cosf(p);
    });
    apply_ramp(w, b, sine);
    apply_ramp(w, b, cosine);
}

// The same phase path as render_symbol_period, as a sine and a cosine: the
// phase as a unit rotor in double precision, turned each sample by the
// carrier's step and the small deviation from it (a series to its fifth
// power where the deviation is below a tenth of a radian, as the tones of
// a frame keep it), which costs a fraction of a sine and cosine per sample.
// The block's turns come first, CHUNK at a time, for the compiler to take
// as vectors; then the rotor runs through them.
void render_symbol_period_quadrature(const GfskRenderer& w, std::size_t b, std::span<float> steps,
                                     std::span<float> sine, std::span<float> cosine, float& phase)
{
    fill_phase_steps(w, b, steps);
    const double base = w.base_step;
    const double carrier_re = std::cos(base);
    const double carrier_im = std::sin(base);
    double re = std::cos(static_cast<double>(phase));
    double im = std::sin(static_cast<double>(phase));
    constexpr std::size_t CHUNK = 64;
    std::array<double, CHUNK> turn_re;
    std::array<double, CHUNK> turn_im;
    // The deviation is a weighted mean of the tones' about this block (the
    // smoothing pulses sum to one), so the largest of them bounds it.
    std::uint8_t top = 0;
    for (std::size_t j = (b == 0 ? 0 : b - 1); j <= b + 1 && j < w.tones.size(); ++j) top = std::max(top, w.tones[j]);
    const bool small = static_cast<double>(top) * std::fabs(w.tone_step) <= 0.1;
    for (std::size_t begin = 0; begin < w.symbol; begin += CHUNK) {
        const std::size_t count = std::min(CHUNK, w.symbol - begin);
        for (std::size_t m = 0; m < count; ++m) {
            const double d = static_cast<double>(steps[begin + m]) - base;
            const double d2 = d * d;
            const double c = small ? 1.0 - d2 * (0.5 - d2 * (1.0 / 24.0 - d2 * (1.0 / 720.0))) : std::cos(d);
            const double s = small ? d * (1.0 - d2 * (1.0 / 6.0 - d2 * (1.0 / 120.0))) : std::sin(d);
            turn_re[m] = carrier_re * c - carrier_im * s;
            turn_im[m] = carrier_re * s + carrier_im * c;
        }
        for (std::size_t m = 0; m < count; ++m) {
            sine[begin + m] = static_cast<float>(im);
            cosine[begin + m] = static_cast<float>(re);
            const double next_re = re * turn_re[m] - im * turn_im[m];
            im = re * turn_im[m] + im * turn_re[m];
            re = next_re;
        }
    }
    // The next block starts from the phase as gfsk_render_block carries it,
    // rounded to a float at every sample, so that the two never part by
    // more than a block's rounding (over a whole frame they would by up to
    // a hundredth of a radian).
    float p = phase;
    if (w.steps_within_one_turn) {
        for (std::size_t m = 0; m < w.symbol; ++m) p = wrap_phase(p + steps[m]);
    } else {
        for (std::size_t m = 0; m < w.symbol; ++m) p = fmodf(p + steps[m], TWO_PI_FLOAT);
    }
    phase = p;
    apply_ramp(w, b, sine);
    apply_ramp(w, b, cosine);
}

}  // namespace

int gfsk_samples_per_symbol(int rate, float period)
{
    const float samples = static_cast<float>(rate) * period;
    const float rounded = samples + 0.5f;
    // Written so that a NaN fails the test too; the bound keeps every index
    // and count of a rendering far inside the integers that hold them.
    if (!(rounded >= 1.0f && rounded <= static_cast<float>(MAX_SAMPLES_PER_SYMBOL))) return 0;
    return static_cast<int>(rounded);
}

std::size_t gfsk_scratch_size(int rate, float period)
{
    const auto symbol = static_cast<std::size_t>(gfsk_samples_per_symbol(rate, period));
    return 3 * symbol + symbol + symbol / 8;
}

void gfsk_smoothing_pulse(std::span<float> pulse, std::size_t symbol, float bt)
{
    if (symbol == 0) return;
    fill_smoothing_pulse(pulse, symbol, bt);
}

GfskResult gfsk_start(GfskRenderer& renderer, std::span<float> scratch, std::span<const std::uint8_t> tones, float f0,
                      float bt, float period, int rate)
{
    renderer = GfskRenderer{};
    if (tones.empty()) return GfskResult::NoTones;
    const int s = gfsk_samples_per_symbol(rate, period);
    if (s == 0 || tones.size() > MAX_TONES) return GfskResult::BadTiming;
    if (!std::isfinite(f0) || !std::isfinite(bt)) return GfskResult::BadFrequency;
    const auto symbol = static_cast<std::size_t>(s);
    if (scratch.size() < gfsk_scratch_size(rate, period)) return GfskResult::ScratchTooSmall;

    GfskRenderer started;
    started.tones = tones;
    started.symbol = symbol;
    started.length = tones.size() * symbol;
    started.tone_step = static_cast<float>(TWO_PI / static_cast<double>(s));
    started.base_step = static_cast<float>(static_cast<double>(f0) * TWO_PI / static_cast<double>(rate));
    // Every phase step is the base step plus tone x D, each tone weighted by
    // pulse entries that sum to about 1. With a non-negative base step and
    // B plus twice the largest tone's deviation below half a turn, every step
    // lies well within [0, 2π) and so does the phase, where wrap_phase is
    // fmodf exactly. Any other frequency (far above the audio band, or
    // negative) takes fmodf itself.
    std::uint8_t highest = 0;
    for (const std::uint8_t tone : tones) highest = std::max(highest, tone);
    const float widest = 2.0f * static_cast<float>(highest) * started.tone_step;
    started.steps_within_one_turn = started.base_step >= 0.0f && started.base_step + widest < TWO_PI_FLOAT / 2.0f;
    started.pulse = scratch.subspan(0, 3 * symbol);
    started.steps = scratch.subspan(3 * symbol, symbol);
    started.ramp = scratch.subspan(4 * symbol, symbol / 8);
    fill_smoothing_pulse(started.pulse, symbol, bt);
    fill_ramp(started.ramp);
    renderer = started;
    return GfskResult::Ok;
}

GfskResult gfsk_render_block(GfskRenderer& renderer, std::span<float> block)
{
    if (renderer.next_block >= renderer.tones.size()) return GfskResult::Finished;
    if (block.size() < renderer.symbol) return GfskResult::OutputTooSmall;
    render_symbol_period(renderer, renderer.next_block, renderer.steps, block.first(renderer.symbol), renderer.phase);
    ++renderer.next_block;
    return GfskResult::Ok;
}

namespace {

// The next block as a sine and a cosine, by `render` (one of the two
// render_symbol_period_* that give both).
template <typename Render>
GfskResult render_block_pair(GfskRenderer& renderer, std::span<float> sine, std::span<float> cosine, Render render)
{
    if (renderer.next_block >= renderer.tones.size()) return GfskResult::Finished;
    if (sine.size() < renderer.symbol || cosine.size() < renderer.symbol) return GfskResult::OutputTooSmall;
    render(renderer, renderer.next_block, renderer.steps, sine.first(renderer.symbol), cosine.first(renderer.symbol),
           renderer.phase);
    ++renderer.next_block;
    return GfskResult::Ok;
}

}  // namespace

GfskResult gfsk_render_block_quadrature(GfskRenderer& renderer, std::span<float> sine, std::span<float> cosine)
{
    return render_block_pair(renderer, sine, cosine, render_symbol_period_quadrature);
}

GfskResult gfsk_render_block_iq(GfskRenderer& renderer, std::span<float> sine, std::span<float> cosine)
{
    return render_block_pair(renderer, sine, cosine, render_symbol_period_iq);
}

GfskResult gfsk_skip_block(GfskRenderer& renderer)
{
    if (renderer.next_block >= renderer.tones.size()) return GfskResult::Finished;
    fill_phase_steps(renderer, renderer.next_block, renderer.steps);
    renderer.phase = run_phase(renderer, renderer.steps, renderer.phase, [](std::size_t, float) {});
    ++renderer.next_block;
    return GfskResult::Ok;
}

GfskResult render_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                                std::span<float> out)
{
    const int s = gfsk_samples_per_symbol(rate, period);
    if (!tones.empty() && s != 0 && tones.size() <= MAX_TONES &&
        out.size() < tones.size() * static_cast<std::size_t>(s)) {
        return GfskResult::OutputTooSmall;
    }
    std::vector<float> scratch(gfsk_scratch_size(rate, period));
    GfskRenderer renderer;
    const GfskResult started = gfsk_start(renderer, scratch, tones, f0, bt, period, rate);
    if (started != GfskResult::Ok) return started;
    for (std::size_t b = 0; b < tones.size(); ++b) {
        gfsk_render_block(renderer, out.subspan(b * renderer.symbol, renderer.symbol));
    }
    return GfskResult::Ok;
}

}  // namespace skedtone
