/*
 * Sums the power spectra of recent periods and picks the quietest place for a signal. listen()
 * turns a period into one spectrum and drops the oldest beyond PERIODS; pick() adds up those kept
 * and compares candidate stretches on a 10 Hz grid.
 */
#include "station/clear_frequency.hpp"

#include <algorithm>
#include <cmath>

namespace skedtone {

namespace {

constexpr int FRAME = 2048;  // 5.9 Hz bins at RECEIVE_RATE
constexpr double BIN_HZ = static_cast<double>(RECEIVE_RATE) / FRAME;

}  // namespace

// Tones lie one symbol rate apart: 8 levels at 0.16 s a symbol take 50 Hz.
ClearFrequency::ClearFrequency(const Mode& mode)
    : width_(static_cast<float>(mode.tone_levels) / mode.symbol_period), spectrum_(FRAME)
{
}

void ClearFrequency::listen(std::span<const float> samples)
{
    std::vector<double> power;
    // Frames overlap by half, and a tail shorter than a frame is left out.
    for (std::size_t at = 0; at + FRAME <= samples.size(); at += FRAME / 2) {
        spectrum_.add_power(samples.subspan(at, FRAME), power);
    }
    // Less than one frame was heard; an empty spectrum must not be kept, as pick() indexes every
    // bin.
    if (power.empty()) return;
    spectra_.push_back(std::move(power));
    if (spectra_.size() > PERIODS) spectra_.pop_front();
}

std::optional<float> ClearFrequency::pick(float low, float high, float prefer) const
{
    if (spectra_.empty()) return std::nullopt;
    std::vector<double> power(FRAME / 2 + 1, 0.0);
    for (const std::vector<double>& spectrum : spectra_) {
        for (std::size_t b = 0; b < power.size(); ++b) power[b] += spectrum[b];
    }
    // What a stretch from f - guard to f + width + guard holds.
    const auto held = [&](float f) {
        // Rounded outwards to whole bins and held at 0 before the unsigned cast. A 50 Hz signal at
        // 200 Hz covers 175 to 275 Hz, bins 29 to 47.
        const auto first = static_cast<std::size_t>(std::max(0.0, std::floor((f - GUARD_HZ) / BIN_HZ)));
        const auto last = std::min(power.size() - 1, static_cast<std::size_t>(std::ceil((f + width_ + GUARD_HZ) / BIN_HZ)));
        double sum = 0.0;
        for (std::size_t b = first; b <= last; ++b) sum += power[b];
        return sum;
    };
    // The least any stretch holds, then the stretch nearest the preference
    // of those within a hundredth of it.
    const float first = std::ceil(low / 10.0f) * 10.0f;
    std::vector<std::pair<float, double>> stretches;
    // The signal must end by `high`, but its guards may reach past either limit.
    for (float f = first; f + width_ <= high; f += 10.0f) stretches.emplace_back(f, held(f));
    if (stretches.empty()) return std::nullopt;
    double least = stretches.front().second;
    for (const auto& [f, here] : stretches) least = std::min(least, here);
    std::optional<float> best;
    for (const auto& [f, here] : stretches) {
        // With a least of 100, a stretch holding 100.9 qualifies and one holding 101.5 does not.
        // At equal distance from `prefer` the lower frequency stays.
        if (here <= least * 1.01 && (!best || std::fabs(f - prefer) < std::fabs(*best - prefer))) best = f;
    }
    return best;
}

}  // namespace skedtone
