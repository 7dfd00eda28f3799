#include "decoder/snr.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>


namespace skedtone::decoder {

double noise_variance(std::span<const float> samples, const Geometry& g, float low, float high,
                      RealTransform& transform)
{
    const int n = g.symbol;
    const int hop = n / 2;
    const int bins = n / 2 + 1;
    std::vector<float> window(static_cast<std::size_t>(n));
    double window_power = 0.0;
    for (int i = 0; i < n; ++i) {
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n));
        window_power += static_cast<double>(window[static_cast<std::size_t>(i)]) * window[static_cast<std::size_t>(i)];
    }
    float* const in = transform.in.get();
    const fftwf_complex* const out = transform.out.get();
    std::vector<double> sums(static_cast<std::size_t>(bins), 0.0);
    int frames = 0;
    for (std::size_t from = 0; from + static_cast<std::size_t>(n) <= samples.size(); from += static_cast<std::size_t>(hop)) {
        bool sounding = false;
        for (int i = 0; i < n; ++i) {
            const float x = samples[from + static_cast<std::size_t>(i)];
            sounding = sounding || x != 0.0f;
            in[static_cast<std::size_t>(i)] = x * window[static_cast<std::size_t>(i)];
        }
        // A period shorter than the input is padded with silence, which is
        // no measure of the noise.
        if (!sounding) continue;
        transform.execute();
        for (int b = 0; b < bins; ++b) {
            sums[static_cast<std::size_t>(b)] += static_cast<double>(out[b][0]) * out[b][0] +
                                                 static_cast<double>(out[b][1]) * out[b][1];
        }
        ++frames;
    }
    const double bin_width = static_cast<double>(RECEIVE_RATE) / n;
    const int bin_low = std::max(1, static_cast<int>(std::ceil(low / bin_width)));
    const int bin_high = std::min(static_cast<int>(std::floor((high + g.levels * g.spacing) / bin_width)), bins - 2);
    if (frames == 0 || bin_high < bin_low) return 0.0;
    std::vector<double> means(sums.begin() + bin_low, sums.begin() + bin_high + 1);
    for (double& mean : means) mean /= frames;
    const auto quartile = means.begin() + static_cast<std::ptrdiff_t>(means.size() / 4);
    std::nth_element(means.begin(), quartile, means.end());
    // In noise alone a bin's mean over the frames scatters about the true
    // mean with a relative deviation of one over the root of the frames'
    // count (Hann frames half overlapping are nearly independent); the
    // lower quartile lies 0.674 deviations below it.
    const double quartile_below_mean = std::max(0.5, 1.0 - 0.674 / std::sqrt(static_cast<double>(frames)));
    // A windowed bin's power is the variance per sample times the window's
    // power.
    return *quartile / quartile_below_mean / window_power;
}

double snr_db(double amplitude_squared, double variance)
{
    constexpr double MAX_SNR = 99.0;
    const double signal = amplitude_squared / 2.0;
    const double noise = variance * SNR_BANDWIDTH / (RECEIVE_RATE / 2.0);
    if (signal <= 0.0) return -MAX_SNR;
    if (noise <= 0.0) return MAX_SNR;
    return std::clamp(10.0 * std::log10(signal / noise), -MAX_SNR, MAX_SNR);
}

}  // namespace skedtone::decoder
