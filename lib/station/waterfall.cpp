/*
 * Turns audio pieces of varying length into spectrum rows: push queues the samples, sums the power
 * of half-overlapping frames, and after enough hops emits levels relative to the row's median.
 * Leftover samples and the partial sum carry over, so pieces must come in order.
 */
#include "station/waterfall.hpp"

#include <algorithm>
#include <cmath>

namespace skedtone {

namespace {

constexpr int FRAME = 2048;
constexpr std::size_t HOP = FRAME / 2;
constexpr std::size_t ROW_SAMPLES = RECEIVE_RATE / Waterfall::ROWS_PER_SECOND;
constexpr double BIN_HZ = static_cast<double>(RECEIVE_RATE) / FRAME;

}  // namespace

Waterfall::Waterfall(float low, float high) : low_(low), high_(high), spectrum_(FRAME) {}

void Waterfall::push(std::span<const float> samples, UtcMicros now, std::vector<JsonObject>& rows)
{
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t at = 0;
    while (pending_.size() - at >= FRAME) {
        spectrum_.add_power(std::span(pending_).subspan(at, FRAME), power_);
        at += HOP;
        taken_ += HOP;
        // A row ends on a whole hop, the first to reach ROW_SAMPLES.
        if (taken_ < ROW_SAMPLES) continue;
        taken_ = 0;
        const auto first = static_cast<std::size_t>(std::floor(low_ / BIN_HZ));
        const auto last = std::min(power_.size() - 1, static_cast<std::size_t>(std::ceil(high_ / BIN_HZ)));
        std::vector<double> db;
        // The tiny addend keeps the logarithm finite at zero power.
        for (std::size_t b = first; b <= last; ++b) db.push_back(10.0 * std::log10(power_[b] + 1e-20));
        // nth_element reorders its input; the copy leaves db in frequency order.
        std::vector<double> sorted = db;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double floor = sorted[sorted.size() / 2];
        JsonObject bins = JsonObject::array();
        // The median maps to 40, 5 dB below it to 0; about 27 dB above it reaches 255.
        for (const double level : db) bins.push_back(static_cast<int>(std::clamp(std::lround((level - floor) * 8.0 + 40.0), 0L, 255L)));
        rows.push_back({{"event", "spectrum"},
                        {"time", iso_time(now)},
                        {"low", json_number(first * BIN_HZ)},
                        {"high", json_number(last * BIN_HZ)},
                        {"bins", std::move(bins)}});
        std::fill(power_.begin(), power_.end(), 0.0);
    }
    // Keeps the half frame that the next one overlaps.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace skedtone
