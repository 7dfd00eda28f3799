#include "synth/gfsk.hpp"

#include <math.h>

#include <cstddef>
#include <memory>

namespace skedtone {

namespace {

constexpr double TWO_PI = 6.283185307179586;
// 2π as the phase accumulator sees it: the float nearest to it.
constexpr float TWO_PI_FLOAT = 6.2831854820251465f;
// π·sqrt(2 / ln 2), rounded to the float that the waveform has always used
// (0x40AAC42A; the nearest float would be 0x40AAC42B).
constexpr float GAUSSIAN_WIDTH = 5.336446f;

// What stays fixed while one tone sequence is rendered.
struct Waveform {
    std::span<const std::uint8_t> tones;
    std::size_t symbol;      // S, samples per symbol
    std::size_t length;      // N·S output samples
    float tone_step;         // phase step of one tone number, radians per sample
    float base_step;         // phase step of f0
    std::span<float> pulse;  // 3S: the smoothed frequency pulse of one symbol
    std::span<float> ramp;   // S / 8: the raised-cosine envelope of both ends
};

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
void fill_phase_steps(const Waveform& w, std::size_t b, std::span<float> steps)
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
void render_symbol_period(const Waveform& w, std::size_t b, std::span<float> steps, std::span<float> out,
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

// Sets up the constants and scratch buffers of one rendering and runs
// `render(waveform, scratch_steps)`.
template <typename Render>
auto with_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate, Render render)
{
    const int s = gfsk_samples_per_symbol(rate, period);
    const std::size_t symbol = static_cast<std::size_t>(s);
    const std::size_t scratch_size = 3 * symbol + symbol + symbol / 8;
    const auto scratch = std::make_unique_for_overwrite<float[]>(scratch_size);
    const std::span<float> all(scratch.get(), scratch_size);

    Waveform w;
    w.tones = tones;
    w.symbol = symbol;
    w.length = tones.size() * symbol;
    w.tone_step = static_cast<float>(TWO_PI / static_cast<double>(s));
    w.base_step = static_cast<float>(static_cast<double>(f0) * TWO_PI / static_cast<double>(rate));
    w.pulse = all.subspan(0, 3 * symbol);
    w.ramp = all.subspan(4 * symbol, symbol / 8);
    fill_smoothing_pulse(w.pulse, symbol, bt);
    fill_ramp(w.ramp);
    return render(w, all.subspan(3 * symbol, symbol));
}

}  // namespace

int gfsk_samples_per_symbol(int rate, float period)
{
    const float samples = static_cast<float>(rate) * period;
    const float rounded = samples + 0.5f;
    return static_cast<int>(rounded);
}

void render_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                          std::span<float> out)
{
    with_waveform(tones, f0, bt, period, rate, [&](const Waveform& w, std::span<float> steps) {
        float phase = 0.0f;
        for (std::size_t b = 0; b < tones.size(); ++b) {
            render_symbol_period(w, b, steps, out.subspan(b * w.symbol, w.symbol), phase);
        }
    });
}

bool stream_gfsk_waveform(std::span<const std::uint8_t> tones, float f0, float bt, float period, int rate,
                          const GfskBlockSink& sink)
{
    return with_waveform(tones, f0, bt, period, rate, [&](const Waveform& w, std::span<float> steps) {
        const auto block = std::make_unique_for_overwrite<float[]>(w.symbol);
        const std::span<float> samples(block.get(), w.symbol);
        float phase = 0.0f;
        for (std::size_t b = 0; b < tones.size(); ++b) {
            render_symbol_period(w, b, steps, samples, phase);
            if (!sink(samples)) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace skedtone
