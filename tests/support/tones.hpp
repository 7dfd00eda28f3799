// Reads the tone of one symbol period straight from audio, by correlation,
// without any of the project's own decoding code.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace skedtone::testing {

// The tone (0 to levels - 1) whose frequency, f0 + tone x rate / S, correlates
// best with samples [symbol x S, (symbol + 1) x S).
template <typename Sample>
int strongest_tone(std::span<const Sample> samples, std::size_t symbol, std::size_t samples_per_symbol, double f0,
                   int levels, double rate = 48000.0)
{
    const double spacing = rate / static_cast<double>(samples_per_symbol);
    int best = -1;
    double best_power = -1.0;
    for (int tone = 0; tone < levels; ++tone) {
        const double w = 2.0 * std::numbers::pi * (f0 + tone * spacing) / rate;
        double re = 0.0;
        double im = 0.0;
        for (std::size_t k = symbol * samples_per_symbol; k < (symbol + 1) * samples_per_symbol; ++k) {
            re += samples[k] * std::cos(w * static_cast<double>(k));
            im += samples[k] * std::sin(w * static_cast<double>(k));
        }
        if (re * re + im * im > best_power) {
            best_power = re * re + im * im;
            best = tone;
        }
    }
    return best;
}

}  // namespace skedtone::testing
