#include "decoder/bursts.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace skedtone::decoder {

int level_bursts(std::span<float> samples, const Geometry& g, float low, float high, RealTransform& transform)
{
    constexpr int n = BURST_BLOCK;
    constexpr int hop = n / 2;
    if (transform.size != n || samples.size() < static_cast<std::size_t>(n)) return 0;
    // A periodic Hann window: at half a block's hop the windows sum to one,
    // and so do the gains they cross-fade.
    std::vector<float> window(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        window[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    }
    const double bin_width = static_cast<double>(RECEIVE_RATE) / n;
    const int bins = n / 2 + 1;
    const int bin_low = std::max(1, static_cast<int>(std::ceil(low / bin_width)));
    const int bin_high = std::min(static_cast<int>(std::floor((high + g.levels * g.spacing) / bin_width)), bins - 2);
    if (bin_high < bin_low) return 0;
    const std::size_t blocks = (samples.size() - static_cast<std::size_t>(n)) / hop + 1;
    std::vector<float> floors(blocks, 0.0f);
    std::vector<float> band(static_cast<std::size_t>(bin_high - bin_low + 1));
    float* const in = transform.in.get();
    const fftwf_complex* const out = transform.out.get();
    for (std::size_t k = 0; k < blocks; ++k) {
        const float* from = samples.data() + k * hop;
        for (int i = 0; i < n; ++i) in[i] = from[i] * window[static_cast<std::size_t>(i)];
        transform.execute();
        for (int b = bin_low; b <= bin_high; ++b) {
            band[static_cast<std::size_t>(b - bin_low)] = out[b][0] * out[b][0] + out[b][1] * out[b][1];
        }
        const auto quartile = band.begin() + static_cast<std::ptrdiff_t>(band.size() / 4);
        std::nth_element(band.begin(), quartile, band.end());
        floors[k] = *quartile;
    }
    // The period's floor, over the blocks that hold any sound (a short
    // input is padded with silence).
    std::vector<float> sounding;
    for (const float f : floors) {
        if (f > 0.0f) sounding.push_back(f);
    }
    if (sounding.empty()) return 0;
    const auto middle = sounding.begin() + static_cast<std::ptrdiff_t>(sounding.size() / 2);
    std::nth_element(sounding.begin(), middle, sounding.end());
    const double floor = *middle;
    if (floor <= 0.0) return 0;
    std::vector<float> gains(blocks, 1.0f);
    int scaled = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        if (floors[k] > BURST_MIN_RISE * floor) {
            gains[k] = static_cast<float>(std::sqrt(floor / floors[k]));
            ++scaled;
        }
    }
    if (scaled == 0) return 0;
    // Sample by sample, the gains of the blocks over it weighed by their
    // windows; before the first block's middle and after the last one's,
    // that block's gain alone.
    const std::size_t covered = (blocks - 1) * hop + n;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float gain = 0.0f;
        if (i < static_cast<std::size_t>(hop)) {
            gain = gains.front();
        } else if (i >= covered - hop) {
            gain = gains.back();
        } else {
            // Blocks k - 1 and k overlap here, k = i / hop.
            const std::size_t k = i / hop;
            const std::size_t into = i - k * hop;
            gain = gains[k - 1] * window[into + hop] + gains[k] * window[into];
        }
        samples[i] *= gain;
    }
    return scaled;
}

}  // namespace skedtone::decoder
