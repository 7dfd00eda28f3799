#include "decoder/soft_decisions.hpp"

#include "coding/tones.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace skedtone::decoder {

namespace {

// Scales soft decisions to a standard deviation of `scale`.
void normalize_llrs(std::span<float, LDPC_CODEWORD_BITS> llr, float scale)
{
    double sum = 0.0;
    double squares = 0.0;
    for (const float value : llr) {
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / static_cast<double>(llr.size());
    const double deviation = std::sqrt(std::max(squares / static_cast<double>(llr.size()) - mean * mean, 1e-30));
    for (float& value : llr) value = static_cast<float>(value / deviation * scale);
}

}  // namespace

void make_symbol_llrs(const Mode& mode, std::span<const float> amplitudes, float scale,
                      std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const int levels = mode.tone_levels;
    const int bits = frame_bits_per_symbol(mode.id);
    const std::span<const std::uint8_t> gray = frame_gray_map(mode.id);
    std::size_t bit = 0;
    for (int p = 0; p < mode.tone_count && bit < llr.size(); ++p) {
        if (frame_sync_tone(mode.id, p) >= 0) continue;
        const float* tones = amplitudes.data() + static_cast<std::size_t>(p * levels);
        for (int b = bits - 1; b >= 0; --b) {
            float zero = 0.0f;
            float one = 0.0f;
            for (int v = 0; v < levels; ++v) {
                const float value = tones[gray[static_cast<std::size_t>(v)]];
                float& half = (v >> b) & 1 ? one : zero;
                half = std::max(half, value);
            }
            llr[bit++] = zero - one;
        }
    }
    normalize_llrs(llr, scale);
}

void make_power_llrs(const Geometry& g, std::span<const float> power, float noise,
                     std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const float* tones = power.data() + static_cast<std::size_t>(p * g.levels);
        float top = 0.0f;
        for (int v = 0; v < g.levels; ++v) top = std::max(top, tones[gray[static_cast<std::size_t>(v)]]);
        for (int b = g.bits - 1; b >= 0; --b) {
            double zero = 0.0;
            double one = 0.0;
            for (int v = 0; v < g.levels; ++v) {
                const double likelihood = std::exp((tones[gray[static_cast<std::size_t>(v)]] - top) / noise);
                ((v >> b) & 1 ? one : zero) += likelihood;
            }
            llr[bit++] = static_cast<float>(std::clamp(std::log(zero / one), -30.0, 30.0));
        }
    }
}

void make_triple_llrs(const Geometry& g, const std::vector<Complex>& tones, std::int64_t begin, double offset,
                      float scale, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    // The relative DFTs referred to absolute baseband time.
    std::vector<Complex> absolute(tones.size());
    for (int p = 0; p < g.count; ++p) {
        const double at = static_cast<double>(begin + static_cast<std::int64_t>(p) * g.baseband_symbol);
        for (int t = 0; t < g.levels; ++t) {
            const double angle = -2.0 * std::numbers::pi * (t * g.spacing + offset) * at / g.baseband_rate;
            absolute[static_cast<std::size_t>(p * g.levels + t)] =
                tones[static_cast<std::size_t>(p * g.levels + t)] *
                Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
    }
    // The sent tone's phase still turns with the tone number (the frame's
    // start lies between baseband samples): its slope is measured on the
    // sync symbols, whose tones are known, and taken out.
    std::vector<Complex> per_tone(static_cast<std::size_t>(g.levels), Complex(0.0f, 0.0f));
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        per_tone[static_cast<std::size_t>(g.sync_tones[i])] +=
            absolute[static_cast<std::size_t>(g.sync_positions[i] * g.levels + g.sync_tones[i])];
    }
    Complex turn(0.0f, 0.0f);
    for (int t = 0; t + 1 < g.levels; ++t) {
        turn += per_tone[static_cast<std::size_t>(t + 1)] * std::conj(per_tone[static_cast<std::size_t>(t)]);
    }
    const double slope = std::arg(turn);
    for (int p = 0; p < g.count; ++p) {
        for (int t = 0; t < g.levels; ++t) {
            absolute[static_cast<std::size_t>(p * g.levels + t)] *=
                Complex(static_cast<float>(std::cos(-slope * t)), static_cast<float>(std::sin(-slope * t)));
        }
    }
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    // The tones a neighbour may have: its sync tone, or any; none outside
    // the frame.
    const auto choices = [&](int q, std::vector<int>& tones) {
        tones.clear();
        if (q < 0 || q >= g.count) {
            tones.push_back(-1);
            return;
        }
        const int known = frame_sync_tone(g.mode->id, q);
        if (known >= 0) {
            tones.push_back(known);
            return;
        }
        for (int t = 0; t < g.levels; ++t) tones.push_back(t);
    };
    const auto at = [&](int q, int t) {
        return t < 0 ? Complex(0.0f, 0.0f) : absolute[static_cast<std::size_t>(q * g.levels + t)];
    };
    std::vector<int> before;
    std::vector<int> after;
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        choices(p - 1, before);
        choices(p + 1, after);
        // The best metric of each tone of this symbol over its neighbours'.
        std::array<float, 8> best{};
        for (int v = 0; v < g.levels; ++v) {
            const int tone = gray[static_cast<std::size_t>(v)];
            const Complex own = at(p, tone);
            // The largest power, and its amplitude once at the end.
            float top = 0.0f;
            for (const int a : before) {
                const Complex two = own + at(p - 1, a);
                for (const int c : after) top = std::max(top, std::norm(two + at(p + 1, c)));
            }
            best[static_cast<std::size_t>(v)] = std::sqrt(top);
        }
        for (int b = g.bits - 1; b >= 0; --b) {
            float zero = 0.0f;
            float one = 0.0f;
            for (int v = 0; v < g.levels; ++v) {
                float& half = (v >> b) & 1 ? one : zero;
                half = std::max(half, best[static_cast<std::size_t>(v)]);
            }
            llr[bit++] = zero - one;
        }
    }
    normalize_llrs(llr, scale);
}

}  // namespace skedtone::decoder
