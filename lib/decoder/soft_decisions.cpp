#include "decoder/soft_decisions.hpp"

#include "coding/tones.hpp"
#include "decoder/baseband.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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

namespace {

using Wide = std::complex<double>;

// a b, written out as std::complex computes it for finite values, so that
// the compiler need not check each product for infinities.
Wide times(Wide a, Wide b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The sync tones summed per tone, each turned by `slope` per tone number.
Wide lined_up(const std::array<Wide, 8>& per_tone, std::size_t levels, Wide slope)
{
    Wide rotor = 1.0;
    Wide sum = 0.0;
    for (std::size_t t = 0; t < levels; ++t, rotor = times(rotor, slope)) sum += times(per_tone[t], rotor);
    return sum;
}

// The power of the sync tones' sum lined up by the mean turn of their phase
// from one tone to the next.
double lined_up_power(const std::array<Wide, 8>& per_tone, std::size_t levels)
{
    Wide turn = 0.0;
    for (std::size_t t = 0; t + 1 < levels; ++t) turn += times(per_tone[t + 1], std::conj(per_tone[t]));
    return std::norm(lined_up(per_tone, levels, std::abs(turn) > 0.0 ? std::conj(turn) / std::abs(turn) : Wide(1.0)));
}

}  // namespace

AlignedFrame align_phases(const Geometry& g, const std::vector<Complex>& tones, double offset)
{
    const double symbol_seconds = g.baseband_symbol / g.baseband_rate;
    const auto levels = static_cast<std::size_t>(g.levels);
    AlignedFrame frame;
    frame.tones.resize(tones.size());
    for (int p = 0; p < g.count; ++p) {
        const double angle = -2.0 * std::numbers::pi * offset * p * symbol_seconds;
        const Complex turn(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        for (std::size_t t = 0; t < levels; ++t) {
            frame.tones[static_cast<std::size_t>(p) * levels + t] = tones[static_cast<std::size_t>(p) * levels + t] * turn;
        }
    }
    // The frequency error in steps of a quarter of the frame's resolution
    // (1 / its length), up to a quarter of the spacing either way: at each,
    // the sync tones turned back and lined up across the tones; the best
    // step, and between its neighbours the vertex of a parabola.
    const int steps = g.count;
    const double step_hz = 1.0 / (4.0 * g.count * symbol_seconds);
    const auto per_tone_at = [&](double hz, std::array<Wide, 8>& per_tone) {
        per_tone = {};
        for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
            const int p = g.sync_positions[i];
            per_tone[static_cast<std::size_t>(g.sync_tones[i])] +=
                Wide(frame.tones[static_cast<std::size_t>(p) * levels + static_cast<std::size_t>(g.sync_tones[i])]) *
                std::polar(1.0, -2.0 * std::numbers::pi * hz * p * symbol_seconds);
        }
    };
    // Each sync symbol turned step by step from the lowest frequency tried.
    std::vector<Wide> sync(g.sync_positions.size());
    std::vector<Wide> sync_turn(g.sync_positions.size());
    for (std::size_t i = 0; i < sync.size(); ++i) {
        const int p = g.sync_positions[i];
        sync[i] = Wide(frame.tones[static_cast<std::size_t>(p) * levels + static_cast<std::size_t>(g.sync_tones[i])]) *
                  std::polar(1.0, 2.0 * std::numbers::pi * steps * step_hz * p * symbol_seconds);
        sync_turn[i] = std::polar(1.0, -2.0 * std::numbers::pi * step_hz * p * symbol_seconds);
    }
    std::vector<double> power(static_cast<std::size_t>(2 * steps + 1));
    std::size_t best = 0;
    std::array<Wide, 8> per_tone{};
    for (std::size_t k = 0; k < power.size(); ++k) {
        per_tone = {};
        for (std::size_t i = 0; i < sync.size(); ++i) {
            per_tone[static_cast<std::size_t>(g.sync_tones[i])] += sync[i];
            sync[i] = times(sync[i], sync_turn[i]);
        }
        power[k] = lined_up_power(per_tone, levels);
        if (power[k] > power[best]) best = k;
    }
    double vertex = static_cast<double>(best);
    if (best > 0 && best + 1 < power.size()) vertex += parabola_peak(power[best - 1], power[best], power[best + 1]);
    const double error_hz = (vertex - steps) * step_hz;
    per_tone_at(error_hz, per_tone);
    // The slope finer than the mean turn measures it at a low SNR: the best
    // of 64 around the circle, and between its neighbours the vertex.
    constexpr std::size_t SLOPES = 64;
    const auto slope_of = [](double m) { return std::polar(1.0, -2.0 * std::numbers::pi * m / SLOPES); };
    std::array<double, SLOPES> by_slope{};
    std::size_t best_slope = 0;
    for (std::size_t m = 0; m < SLOPES; ++m) {
        by_slope[m] = std::norm(lined_up(per_tone, levels, slope_of(static_cast<double>(m))));
        if (by_slope[m] > by_slope[best_slope]) best_slope = m;
    }
    const Wide slope = slope_of(static_cast<double>(best_slope) +
                                parabola_peak(by_slope[(best_slope + SLOPES - 1) % SLOPES], by_slope[best_slope],
                                              by_slope[(best_slope + 1) % SLOPES]));
    const double peak = std::norm(lined_up(per_tone, levels, slope));
    for (int p = 0; p < g.count; ++p) {
        const Wide back = std::polar(1.0, -2.0 * std::numbers::pi * error_hz * p * symbol_seconds);
        Wide rotor = back;
        for (std::size_t t = 0; t < levels; ++t, rotor *= slope) {
            frame.tones[static_cast<std::size_t>(p) * levels + t] *= Complex(rotor);
        }
    }
    // Against what noise of the frame's power per tone gives a sum of as
    // many sync tones on average: the mean power of a tone of noise is its
    // median over ln 2, and most tones carry none of the signal.
    std::vector<float> powers(tones.size());
    for (std::size_t i = 0; i < tones.size(); ++i) powers[i] = std::norm(tones[i]);
    std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2), powers.end());
    const double noise = std::max(static_cast<double>(powers[powers.size() / 2]), 1e-30) / std::numbers::ln2;
    frame.coherence = peak / (noise * static_cast<double>(g.sync_positions.size()));
    return frame;
}

void make_triple_llrs(const Geometry& g, const AlignedFrame& frame, float scale, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& aligned = frame.tones;
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    // What a neighbour's tone may be: its sync tone, or any; none (0) outside
    // the frame. Eight of them always, a single one repeated, so that the
    // inner loop has a fixed length; returns how many differ.
    struct Choices {
        std::array<float, 8> re, im;
    };
    const auto choices = [&](int q, Choices& out) {
        const int known = q < 0 || q >= g.count ? -2 : frame_sync_tone(g.mode->id, q);
        for (int t = 0; t < 8; ++t) {
            const int tone = known == -2 ? -1 : known >= 0 ? known : std::min(t, g.levels - 1);
            const Complex value = tone < 0 ? Complex(0.0f, 0.0f) : aligned[static_cast<std::size_t>(q * g.levels + tone)];
            out.re[static_cast<std::size_t>(t)] = value.real();
            out.im[static_cast<std::size_t>(t)] = value.imag();
        }
        return known == -1 ? g.levels : 1;
    };
    Choices before;
    Choices after;
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const int before_count = choices(p - 1, before);
        choices(p + 1, after);
        // The best metric of each tone of this symbol over its neighbours'.
        std::array<float, 8> best{};
        for (int v = 0; v < g.levels; ++v) {
            const Complex own = aligned[static_cast<std::size_t>(p * g.levels + gray[static_cast<std::size_t>(v)])];
            // The largest power, and its amplitude once at the end.
            float top = 0.0f;
            for (int a = 0; a < before_count; ++a) {
                const float re = own.real() + before.re[static_cast<std::size_t>(a)];
                const float im = own.imag() + before.im[static_cast<std::size_t>(a)];
                std::array<float, 8> power;
                for (std::size_t c = 0; c < 8; ++c) {
                    const float x = re + after.re[c];
                    const float y = im + after.im[c];
                    power[c] = x * x + y * y;
                }
                for (const float value : power) top = std::max(top, value);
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

void make_coherent_llrs(const Geometry& g, const AlignedFrame& frame, float scale,
                        std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& aligned = frame.tones;
    // The sent tone's phase, the same in every symbol: that of its sum over
    // the sync symbols.
    Complex sent(0.0f, 0.0f);
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        sent += aligned[static_cast<std::size_t>(g.sync_positions[i] * g.levels + g.sync_tones[i])];
    }
    const Complex reference = std::conj(sent);
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const Complex* row = aligned.data() + static_cast<std::size_t>(p * g.levels);
        for (int b = g.bits - 1; b >= 0; --b) {
            float zero = -std::numeric_limits<float>::infinity();
            float one = zero;
            for (int v = 0; v < g.levels; ++v) {
                const float value = (row[gray[static_cast<std::size_t>(v)]] * reference).real();
                float& half = (v >> b) & 1 ? one : zero;
                half = std::max(half, value);
            }
            llr[bit++] = zero - one;
        }
    }
    normalize_llrs(llr, scale);
}

}  // namespace skedtone::decoder
