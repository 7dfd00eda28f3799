#include "synth/gfsk.hpp"

#include <math.h>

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

// The frequency pulse of one symbol after Gaussian smoothing: three symbols
// long, centred on entry 1.5·S, 0.5 at the symbol boundaries.
void fill_smoothing_pulse(std::vector<float>& pulse, int samples_per_symbol, float bt)
{
    const float k = bt * GAUSSIAN_WIDTH;
    const float s = static_cast<float>(samples_per_symbol);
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
    const int n = static_cast<int>(tones.size());
    const int s = gfsk_samples_per_symbol(rate, period);
    const std::size_t symbol = static_cast<std::size_t>(s);
    const std::size_t length = static_cast<std::size_t>(n) * symbol;
    // Phase steps in radians per sample: of one tone number, and of f0.
    const float tone_step = static_cast<float>(TWO_PI / static_cast<double>(s));
    const float base_step = static_cast<float>(static_cast<double>(f0) * TWO_PI / static_cast<double>(rate));

    // Entry k + S holds the phase advance from output sample k to k + 1; the
    // track reaches one symbol beyond both ends of the sequence.
    std::vector<float> phase_step_track((static_cast<std::size_t>(n) + 2) * symbol, base_step);
    std::vector<float> smoothing_pulse(3 * symbol);
    fill_smoothing_pulse(smoothing_pulse, s, bt);

    // Each symbol's pulse covers track entries j·S to (j + 3)·S - 1, centred
    // on the middle of symbol j in the output.
    for (std::size_t j = 0; j < tones.size(); ++j) {
        const float deviation = static_cast<float>(tones[j]) * tone_step;
        float* track = phase_step_track.data() + j * symbol;
        for (std::size_t i = 0; i < smoothing_pulse.size(); ++i) {
            const float step = deviation * smoothing_pulse[i];
            track[i] += step;
        }
    }

    // The first and last tones continue beyond the ends, as if one more symbol
    // of each stood there: the tail of the one before and the head of the one
    // after fall inside the track. With a single tone both reach entries S to
    // 2S - 1, so the order of the two additions per entry matters.
    const float first_tone = static_cast<float>(tones.front());
    const float last_tone = static_cast<float>(tones.back());
    float* after_end = phase_step_track.data() + length;
    for (std::size_t i = 0; i < 2 * symbol; ++i) {
        const float lead_pulse = tone_step * smoothing_pulse[i + symbol];
        phase_step_track[i] += lead_pulse * first_tone;
        const float tail_pulse = tone_step * smoothing_pulse[i];
        after_end[i] += tail_pulse * last_tone;
    }

    float phase = 0.0f;
    const float* step = phase_step_track.data() + symbol;
    for (std::size_t k = 0; k < length; ++k) {
        out[k] = sinf(phase);
        const float advanced = phase + step[k];
        phase = fmodf(advanced, TWO_PI_FLOAT);
    }

    // Raised-cosine ramps of an eighth of a symbol at both ends.
    const int ramp = s / 8;
    for (int i = 0; i < ramp; ++i) {
        const float angle = static_cast<float>(static_cast<double>(i) * TWO_PI / static_cast<double>(2 * ramp));
        const float rise = 1.0f - cosf(angle);
        const float envelope = rise * 0.5f;
        out[static_cast<std::size_t>(i)] *= envelope;
        out[length - 1 - static_cast<std::size_t>(i)] *= envelope;
    }
}

}  // namespace skedtone
