#include "synth/gfsk.hpp"

#include <math.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace skedtone {

namespace {

constexpr double TWO_PI = 6.283185307179586;
// 2π as the phase accumulator sees it: the float nearest to it.
constexpr float TWO_PI_FLOAT = 6.2831854820251465f;
// π·sqrt(2 / ln 2), rounded to the float that the waveform has always used
// (0x40AAC42A; the nearest float would be 0x40AAC42B).
constexpr float GAUSSIAN_WIDTH = 5.336446f;
// Limits that keep (N + 2)·S, the length of the whole phase-step track, well
// inside a 32-bit count: about 100 s at 48 kHz, far more than any mode sends.
constexpr int MAX_SAMPLES_PER_SYMBOL = 1 << 20;
constexpr std::size_t MAX_TONES = 1024;

// The frequency pulse of one symbol after Gaussian smoothing: three symbols
// long, centred on entry 1.5·S, 0.5 at the symbol boundaries.
void fill_smoothing_pulse(std::span<float> pulse, std::size_t symbol, float bt)
{
    const float k = bt * GAUSSIAN_WIDTH;
    const float s = static_cast<float>(symbol);
    for (std::size_t i = 0; i < pulse.size(); ++i) {
        const float position = static_cast<float>(i) / s;
        const float t = position - 1.5f;
        const float lead = t + 0.5f;
        const float trail = t - 0.5f;
        const float a = erff(lead * k);
        const float b = erff(trail * k);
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
    for (std::size_t m = 0; m < s; ++m) {
        steps[m] = w.base_step;
    }
    for (std::size_t j = (b == 0 ? 0 : b - 1); j <= b + 1 && j < n; ++j) {
        const float deviation = static_cast<float>(w.tones[j]) * w.tone_step;
        const float* pulse = w.pulse.data() + (b + 1 - j) * s;
        for (std::size_t m = 0; m < s; ++m) {
            const float step = deviation * pulse[m];
            steps[m] += step;
        }
    }
    if (b == n - 1) {
        const float last_tone = static_cast<float>(w.tones[n - 1]);
        for (std::size_t m = 0; m < s; ++m) {
            const float tail_pulse = w.tone_step * w.pulse[m];
            steps[m] += tail_pulse * last_tone;
        }
    }
    if (b == 0) {
        const float first_tone = static_cast<float>(w.tones[0]);
        for (std::size_t m = 0; m < s; ++m) {
            const float lead_pulse = w.tone_step * w.pulse[2 * s + m];
            steps[m] += lead_pulse * first_tone;
        }
    }
}

// Renders symbol period b into `out` (S samples), carrying the phase from the
// previous period to the next one.
void render_symbol_period(const GfskRenderer& w, std::size_t b, std::span<float> steps, std::span<float> out,
                          float& phase)
{
    fill_phase_steps(w, b, steps);
    for (std::size_t m = 0; m < w.symbol; ++m) {
        out[m] = sinf(phase);
        const float advanced = phase + steps[m];
        phase = fmodf(advanced, TWO_PI_FLOAT);
    }

    const std::size_t first = b * w.symbol;
    const std::size_t r = w.ramp.size();
    for (std::size_t i = first; i < r && i < first + w.symbol; ++i) {
        out[i - first] *= w.ramp[i];
    }
    for (std::size_t k = (w.length - r > first ? w.length - r : first); k < first + w.symbol; ++k) {
        out[k - first] *= w.ramp[w.length - 1 - k];
    }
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
