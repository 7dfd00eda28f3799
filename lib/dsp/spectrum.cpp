/*
 * Weights a frame with a Hann window computed once, transforms it and adds each bin's squared
 * magnitude to the caller's running sums.
 */
#include "dsp/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace skedtone::dsp {

HannSpectrum::HannSpectrum(int size) : transform_(size), window_(static_cast<std::size_t>(size))
{
    for (int k = 0; k < size; ++k) {
        // Divided by size, not size - 1: four points weigh 0, 0.5, 1, 0.5.
        window_[static_cast<std::size_t>(k)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / size));
    }
}

void HannSpectrum::add_power(std::span<const float> frame, std::vector<double>& power)
{
    const auto size = static_cast<std::size_t>(transform_.size);
    // Sums already there are kept; only new bins start at zero.
    power.resize(size / 2 + 1, 0.0);
    const std::size_t count = std::min(size, frame.size());
    for (std::size_t k = 0; k < size; ++k) transform_.in[k] = k < count ? frame[k] * window_[k] : 0.0f;
    transform_.execute();
    for (std::size_t b = 0; b < power.size(); ++b) {
        const double re = transform_.out[b][0];
        const double im = transform_.out[b][1];
        power[b] += re * re + im * im;
    }
}

}  // namespace skedtone::dsp
