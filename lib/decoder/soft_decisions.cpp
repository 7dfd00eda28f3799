#include "decoder/soft_decisions.hpp"

#include "coding/tones.hpp"
#include "decoder/baseband.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace skedtone::decoder {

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

namespace {

// The Gray-coded bits of one symbol from its tones' likelihoods (indexed by
// tone), into llr from `bit` on, which it moves past: the log of the summed
// likelihoods of the values with the bit 0 over those with it 1, clamped to
// +-30 (0 where both halves are alike, none at all included).
void bits_from_likelihoods(const Geometry& g, std::span<const double> likelihood,
                           std::span<float, LDPC_CODEWORD_BITS> llr, std::size_t& bit)
{
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    for (int b = g.bits - 1; b >= 0; --b) {
        double zero = 0.0;
        double one = 0.0;
        for (int v = 0; v < g.levels; ++v) ((v >> b) & 1 ? one : zero) += likelihood[gray[static_cast<std::size_t>(v)]];
        llr[bit++] = zero == one ? 0.0f : static_cast<float>(std::clamp(std::log(zero / one), -30.0, 30.0));
    }
}

// The Gray-coded bits of one symbol from its tones' metrics (indexed by
// tone; the larger, the likelier the tone), into llr from `bit` on, which
// it moves past: by max-log, each bit's best metric with it 0 less its best
// with it 1.
void bits_from_metrics(std::span<const std::uint8_t> gray, int bits, std::span<const float> metric,
                       std::span<float, LDPC_CODEWORD_BITS> llr, std::size_t& bit)
{
    for (int b = bits - 1; b >= 0; --b) {
        float zero = -std::numeric_limits<float>::infinity();
        float one = zero;
        for (std::size_t v = 0; v < gray.size(); ++v) {
            float& half = (v >> b) & 1 ? one : zero;
            half = std::max(half, metric[gray[v]]);
        }
        llr[bit++] = zero - one;
    }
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
        bits_from_metrics(gray, bits, amplitudes.subspan(static_cast<std::size_t>(p * levels), static_cast<std::size_t>(levels)),
                          llr, bit);
    }
    normalize_llrs(llr, scale);
}

void make_power_llrs(const Geometry& g, std::span<const float> power, float noise,
                     std::span<float, LDPC_CODEWORD_BITS> llr)
{
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        const float* tones = power.data() + static_cast<std::size_t>(p * g.levels);
        float top = 0.0f;
        for (int t = 0; t < g.levels; ++t) top = std::max(top, tones[t]);
        std::array<double, 8> likelihood{};
        for (int t = 0; t < g.levels; ++t) likelihood[static_cast<std::size_t>(t)] = std::exp((tones[t] - top) / noise);
        bits_from_likelihoods(g, likelihood, llr, bit);
    }
}

namespace {

using Wide = std::complex<double>;

// Hz per period: the drift left over from the candidate's (searched in
// steps of 2 Hz per period) that the phase alignment searches either way.
constexpr double DRIFT_REACH = 1.4;

// The sync tones summed per tone, each turned by `slope` per tone number.
Wide lined_up(const std::array<Wide, 8>& per_tone, std::size_t levels, Wide slope)
{
    Wide rotor = 1.0;
    Wide sum = 0.0;
    for (std::size_t t = 0; t < levels; ++t, rotor = times(rotor, slope)) sum += times(per_tone[t], rotor);
    return sum;
}

}  // namespace

namespace {

// The powers of every tone of the symbols whose tones hold more than
// SILENT_SYMBOL of the strongest symbol's power (all of them where none
// does).
std::vector<float> sounding_powers(const Geometry& g, const std::vector<Complex>& tones)
{
    constexpr float SILENT_SYMBOL = 1e-6f;
    const auto levels = static_cast<std::size_t>(g.levels);
    const std::size_t count = tones.size() / levels;
    std::vector<float> powers(tones.size());
    std::vector<float> totals(count, 0.0f);
    for (std::size_t i = 0; i < tones.size(); ++i) {
        powers[i] = std::norm(tones[i]);
        totals[i / levels] += powers[i];
    }
    const float least = SILENT_SYMBOL * *std::max_element(totals.begin(), totals.end());
    if (std::all_of(totals.begin(), totals.end(), [&](float total) { return total > least; })) return powers;
    std::vector<float> sounding;
    for (std::size_t p = 0; p < count; ++p) {
        if (totals[p] > least) sounding.insert(sounding.end(), powers.begin() + static_cast<std::ptrdiff_t>(p * levels),
                                               powers.begin() + static_cast<std::ptrdiff_t>((p + 1) * levels));
    }
    return sounding.empty() ? powers : sounding;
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
    // (1 / its length), up to a quarter of the spacing either way, and
    // where the mode drifts, a drift left over from the candidate's (up to
    // DRIFT_REACH either way, to a twentieth of a hertz per period, which
    // turns the phase by a fifth of a radian at the frame's ends). Each
    // block of sync symbols (a Costas array) is summed about its own middle
    // at every frequency step, its tones lined up by the slope their turns
    // within the blocks give; a drift then moves each block's frequency and
    // phase: the best pair by the blocks' coherent sum.
    struct Block {
        std::vector<std::size_t> syncs;  // indices into the sync positions
        double middle = 0.0;             // s from the frame's start
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        if (i == 0 || g.sync_positions[i] != g.sync_positions[i - 1] + 1) blocks.emplace_back();
        blocks.back().syncs.push_back(i);
    }
    for (Block& b : blocks) {
        b.middle = 0.5 * (g.sync_positions[b.syncs.front()] + g.sync_positions[b.syncs.back()]) * symbol_seconds;
    }
    const double middle = 0.5 * (g.count - 1) * symbol_seconds;
    const int steps = g.count;
    const double step_hz = 1.0 / (4.0 * g.count * symbol_seconds);
    const auto sync_tone = [&](std::size_t i) {
        return Wide(frame.tones[static_cast<std::size_t>(g.sync_positions[i]) * levels +
                                static_cast<std::size_t>(g.sync_tones[i])]);
    };
    // Each sync symbol turned step by step from the lowest frequency tried,
    // about its block's middle.
    std::vector<Wide> sync(g.sync_positions.size());
    std::vector<Wide> sync_turn(g.sync_positions.size());
    for (const Block& b : blocks) {
        for (const std::size_t i : b.syncs) {
            const double from_middle = g.sync_positions[i] * symbol_seconds - b.middle;
            sync[i] = sync_tone(i) * std::polar(1.0, 2.0 * std::numbers::pi * steps * step_hz * from_middle);
            sync_turn[i] = std::polar(1.0, -2.0 * std::numbers::pi * step_hz * from_middle);
        }
    }
    const std::size_t frequencies = static_cast<std::size_t>(2 * steps + 1);
    std::vector<Wide> lined(frequencies * blocks.size());  // [k][block]
    std::vector<std::array<Wide, 8>> per_tone(blocks.size());  // [block][tone]
    for (std::size_t k = 0; k < frequencies; ++k) {
        std::fill(per_tone.begin(), per_tone.end(), std::array<Wide, 8>{});
        Wide turn = 0.0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            for (const std::size_t i : blocks[b].syncs) {
                per_tone[b][static_cast<std::size_t>(g.sync_tones[i])] += sync[i];
                sync[i] = times(sync[i], sync_turn[i]);
            }
            for (std::size_t t = 0; t + 1 < levels; ++t) turn += times(per_tone[b][t + 1], std::conj(per_tone[b][t]));
        }
        const Wide slope = std::abs(turn) > 0.0 ? std::conj(turn) / std::abs(turn) : Wide(1.0);
        for (std::size_t b = 0; b < blocks.size(); ++b) lined[k * blocks.size() + b] = lined_up(per_tone[b], levels, slope);
    }
    // Each block's sum turned by its phase at its middle, at every
    // frequency step: a drift moves block b's frequency by shift[b] steps,
    // which turns its phase at its middle by a constant more.
    std::vector<Wide> turned(frequencies * blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Wide step = std::polar(1.0, -2.0 * std::numbers::pi * step_hz * blocks[b].middle);
        Wide rotor = std::polar(1.0, 2.0 * std::numbers::pi * steps * step_hz * blocks[b].middle);
        for (std::size_t k = 0; k < frequencies; ++k, rotor = times(rotor, step)) {
            turned[k * blocks.size() + b] = times(lined[k * blocks.size() + b], rotor);
        }
    }
    // The blocks' coherent sum's power at frequency step k under a drift of
    // `sweep` Hz per second (set by bent).
    std::vector<std::ptrdiff_t> shift(blocks.size());
    std::vector<Wide> bend(blocks.size());
    const auto bent = [&](double sweep) {
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const double from_middle = blocks[b].middle - middle;
            shift[b] = std::lround(sweep * from_middle / step_hz);
            bend[b] = std::polar(1.0, -std::numbers::pi * sweep * from_middle * from_middle +
                                          2.0 * std::numbers::pi * static_cast<double>(shift[b]) * step_hz * blocks[b].middle);
        }
    };
    const auto power_at = [&](std::size_t k) {
        Wide sum = 0.0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) + shift[b];
            if (at < 0 || at >= static_cast<std::ptrdiff_t>(frequencies)) continue;
            sum += times(turned[static_cast<std::size_t>(at) * blocks.size() + b], bend[b]);
        }
        return std::norm(sum);
    };
    double best_power = -1.0;
    std::size_t best = 0;
    double best_sweep = 0.0;
    const auto search = [&](double sweep, std::size_t from, std::size_t to, std::size_t stride) {
        bent(sweep);
        for (std::size_t k = from; k < to; k += stride) {
            const double power = power_at(k);
            if (power > best_power) {
                best_power = power;
                best = k;
                best_sweep = sweep;
            }
        }
    };
    // Drifts in fifths of a hertz per period up to DRIFT_REACH either way,
    // at every other frequency step (the sum's peak is four wide); then
    // twentieths about the best, at every step near it.
    search(0.0, 0, frequencies, 1);
    if (g.parameters->drift_steps > 0 && g.parameters->drift_at_once) {
        const double coarse = 0.2 / g.mode->receive_period;  // Hz per second
        const double fine = 0.05 / g.mode->receive_period;
        const int coarse_steps = static_cast<int>(std::lround(DRIFT_REACH / 0.2));
        for (int d = -coarse_steps; d <= coarse_steps; ++d) {
            if (d != 0) search(d * coarse, 0, frequencies, 2);
        }
        const double around = best_sweep;
        const std::size_t near = best;
        for (int d = -3; d <= 3; ++d) {
            search(around + d * fine, near >= 4 ? near - 4 : 0, std::min(near + 5, frequencies), 1);
        }
    }
    // The frequency between its steps at the best drift: the vertex of a
    // parabola.
    bent(best_sweep);
    double vertex = static_cast<double>(best);
    if (best > 0 && best + 1 < frequencies) vertex += parabola_peak(power_at(best - 1), power_at(best), power_at(best + 1));
    // The sync tones' phase at a frequency error and its slope over the
    // tone numbers.
    struct Alignment {
        double error_hz = 0.0;
        Wide slope = 1.0;
        double peak = 0.0;  // the sync tones' coherent sum's power
    };
    const auto phase_at = [&](double error_hz, double seconds) {
        return 2.0 * std::numbers::pi * error_hz * seconds +
               std::numbers::pi * best_sweep * (seconds - middle) * (seconds - middle);
    };
    const auto alignment_at = [&](double error_hz) {
        std::array<Wide, 8> by_tone{};
        for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
            by_tone[static_cast<std::size_t>(g.sync_tones[i])] +=
                sync_tone(i) * std::polar(1.0, -phase_at(error_hz, g.sync_positions[i] * symbol_seconds));
        }
        // The slope finer than the mean turn measures it at a low SNR: the
        // best of 64 around the circle, and between its neighbours the vertex.
        constexpr std::size_t SLOPES = 64;
        const auto slope_of = [](double m) { return std::polar(1.0, -2.0 * std::numbers::pi * m / SLOPES); };
        std::array<double, SLOPES> by_slope{};
        std::size_t best_slope = 0;
        for (std::size_t m = 0; m < SLOPES; ++m) {
            by_slope[m] = std::norm(lined_up(by_tone, levels, slope_of(static_cast<double>(m))));
            if (by_slope[m] > by_slope[best_slope]) best_slope = m;
        }
        Alignment a;
        a.error_hz = error_hz;
        a.slope = slope_of(static_cast<double>(best_slope) +
                           parabola_peak(by_slope[(best_slope + SLOPES - 1) % SLOPES], by_slope[best_slope],
                                         by_slope[(best_slope + 1) % SLOPES]));
        a.peak = std::norm(lined_up(by_tone, levels, a.slope));
        return a;
    };
    // The sync blocks, a block period apart, sum alike at frequencies whose
    // phase turns by whole cycles from block to block, and within its few
    // symbols a block tells them apart by a few percent only: noise can pick
    // the wrong one, and the symbols between the blocks then turn through
    // whole cycles (FT4 at -18 dB, at the refined position: 97 of 200
    // frames decoded from the coherent soft decisions, 57 before; whole
    // periods, 120 signals at each of -17 to -18.5 dB in steps of 0.5: 100,
    // 85, 41, 24 decoded, 93, 74, 35, 18 before; FT8 at -21, -21.5 and -22
    // dB: 104, 73, 46 where 101, 71, 39). The sync tones and every data
    // symbol's strongest tone, summed coherently over the whole frame, tell
    // them apart.
    Alignment chosen = alignment_at((vertex - steps) * step_hz);
    std::array<Wide, 8> slope_power{};
    slope_power[0] = 1.0;
    for (std::size_t t = 1; t < levels; ++t) slope_power[t] = times(slope_power[t - 1], chosen.slope);
    std::vector<Wide> lined_frame(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const Complex* row = frame.tones.data() + static_cast<std::size_t>(p) * levels;
        int t = frame_sync_tone(g.mode->id, p);
        if (t < 0) {
            t = 0;
            for (int k = 1; k < g.levels; ++k) {
                if (std::norm(row[k]) > std::norm(row[t])) t = k;
            }
        }
        lined_frame[static_cast<std::size_t>(p)] =
            times(Wide(row[t]), std::polar(1.0, -phase_at(chosen.error_hz, p * symbol_seconds)) *
                                    slope_power[static_cast<std::size_t>(t)]);
    }
    const double alias_hz = static_cast<double>(blocks.size() - 1) / (blocks.back().middle - blocks.front().middle);
    int alias = 0;
    double alias_power = -1.0;
    for (const int m : {0, -1, 1, -2, 2}) {
        if (std::fabs(chosen.error_hz + m * alias_hz) > steps * step_hz) continue;
        const Wide step = std::polar(1.0, -2.0 * std::numbers::pi * m * alias_hz * symbol_seconds);
        Wide rotor = 1.0;
        Wide sum = 0.0;
        for (const Wide value : lined_frame) {
            sum += times(value, rotor);
            rotor = times(rotor, step);
        }
        if (std::norm(sum) > alias_power) {
            alias = m;
            alias_power = std::norm(sum);
        }
    }
    if (alias != 0) chosen = alignment_at(chosen.error_hz + alias * alias_hz);
    const double peak = chosen.peak;
    for (int p = 0; p < g.count; ++p) {
        Wide rotor = std::polar(1.0, -phase_at(chosen.error_hz, p * symbol_seconds));
        for (std::size_t t = 0; t < levels; ++t, rotor *= chosen.slope) {
            frame.tones[static_cast<std::size_t>(p) * levels + t] *= Complex(rotor);
        }
    }
    // Over the symbols that hold sound: a frame that runs past the end of
    // short input, or into digital silence, would otherwise take the
    // silence for its noise and every trace of sound for a signal.
    std::vector<float> powers = sounding_powers(g, tones);
    std::nth_element(powers.begin(), powers.begin() + static_cast<std::ptrdiff_t>(powers.size() / 2), powers.end());
    frame.noise = std::max(static_cast<double>(powers[powers.size() / 2]), 1e-30) / std::numbers::ln2;
    // Against what noise gives a sum of as many tones on average.
    frame.coherence = peak / (frame.noise * static_cast<double>(g.sync_positions.size()));
    frame.frame_coherence = alias_power / (frame.noise * static_cast<double>(g.count));
    double terms = 0.0;
    for (const Wide value : lined_frame) terms += std::norm(value);
    frame.frame_consistency = terms > 0.0 ? alias_power / (terms * static_cast<double>(g.count)) : 0.0;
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
        for (int t = 0; t < g.levels; ++t) {
            const Complex own = aligned[static_cast<std::size_t>(p * g.levels + t)];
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
            best[static_cast<std::size_t>(t)] = std::sqrt(top);
        }
        bits_from_metrics(gray, g.bits, best, llr, bit);
    }
    normalize_llrs(llr, scale);
}

void make_local_llrs(const Geometry& g, const AlignedFrame& frame, float scale, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& y = frame.tones;
    const auto levels = static_cast<std::size_t>(g.levels);
    const double noise = frame.noise;
    // What each symbol says of the sent tone: its sync tone, or its tones
    // weighed by their likelihoods.
    std::vector<Wide> says(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        const int sync = frame_sync_tone(g.mode->id, p);
        if (sync >= 0) {
            says[static_cast<std::size_t>(p)] = Wide(row[sync]);
            continue;
        }
        float top = 0.0f;
        for (std::size_t k = 0; k < levels; ++k) top = std::max(top, std::norm(row[k]));
        Wide sum = 0.0;
        double weights = 0.0;
        for (std::size_t k = 0; k < levels; ++k) {
            const double weight = std::exp((std::norm(row[k]) - top) / noise);
            sum += weight * Wide(row[k]);
            weights += weight;
        }
        says[static_cast<std::size_t>(p)] = sum / weights;
    }
    std::vector<double> weight(static_cast<std::size_t>(g.parameters->local_window) + 1, 0.0);
    for (std::size_t d = 1; d < weight.size(); ++d) {
        weight[d] = d == 1 ? g.parameters->local_nearest : weight[d - 1] * g.parameters->local_decay;
    }
    const std::span<const std::uint8_t> gray = frame_gray_map(g.mode->id);
    std::size_t bit = 0;
    for (int p = 0; p < g.count && bit < llr.size(); ++p) {
        if (frame_sync_tone(g.mode->id, p) >= 0) continue;
        Wide reference = 0.0;
        for (int q = std::max(0, p - g.parameters->local_window); q <= std::min(g.count - 1, p + g.parameters->local_window);
             ++q) {
            if (q != p) reference += weight[static_cast<std::size_t>(std::abs(q - p))] * says[static_cast<std::size_t>(q)];
        }
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        std::array<float, 8> metric{};
        for (std::size_t k = 0; k < levels; ++k) metric[k] = static_cast<float>(std::abs(Wide(row[k]) + reference));
        bits_from_metrics(gray, g.bits, metric, llr, bit);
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
        std::array<float, 8> metric{};
        for (std::size_t t = 0; t < static_cast<std::size_t>(g.levels); ++t) metric[t] = (row[t] * reference).real();
        bits_from_metrics(gray, g.bits, metric, llr, bit);
    }
    normalize_llrs(llr, scale);
}

}  // namespace skedtone::decoder

namespace skedtone::decoder {

void make_sequence_llrs(const Geometry& g, const AlignedFrame& frame, std::span<float, LDPC_CODEWORD_BITS> llr)
{
    const std::vector<Complex>& y = frame.tones;
    const int count = g.count;
    const auto levels = static_cast<std::size_t>(g.levels);
    const std::size_t pairs = levels * levels;
    const std::size_t triples = pairs * levels;
    if (g.symbol_templates.size() != triples * levels) {
        throw std::invalid_argument("no symbol templates for this mode's geometry");
    }
    // The tone symbol p sends where the frame fixes it, or -1; beside the
    // frame, its end tones continue, as the transmitter renders them.
    const auto fixed = [&](int p) { return frame_sync_tone(g.mode->id, std::clamp(p, 0, count - 1)); };
    const auto sent = [&](int a, int b, int c) {
        return g.symbol_templates.data() + ((static_cast<std::size_t>(a) * levels + static_cast<std::size_t>(b)) * levels +
                                            static_cast<std::size_t>(c)) * levels;
    };
    // The amplitude, from the sync symbols against their templates, averaged
    // over the tones of neighbours that carry data.
    std::complex<double> projection = 0.0;
    double energy = 0.0;
    for (const int p : g.sync_positions) {
        std::array<std::complex<double>, 8> mean{};
        int choices = 0;
        for (std::size_t a = 0; a < levels; ++a) {
            if (fixed(p - 1) >= 0 && a != static_cast<std::size_t>(fixed(p - 1))) continue;
            for (std::size_t c = 0; c < levels; ++c) {
                if (fixed(p + 1) >= 0 && c != static_cast<std::size_t>(fixed(p + 1))) continue;
                const Complex* e = sent(static_cast<int>(a), fixed(p), static_cast<int>(c));
                for (std::size_t k = 0; k < levels; ++k) mean[k] += std::complex<double>(e[k]);
                ++choices;
            }
        }
        for (std::size_t k = 0; k < levels; ++k) {
            mean[k] /= choices;
            projection += std::conj(mean[k]) * std::complex<double>(y[static_cast<std::size_t>(p) * levels + k]);
            energy += std::norm(mean[k]);
        }
    }
    const std::complex<double> amplitude = projection / energy;
    // The noise per tone: the frame's mean power per symbol less the
    // signal's, over the tones (at least a thousandth of the signal's, for
    // a frame without noise).
    double total = 0.0;
    for (const Complex v : y) total += std::norm(v);
    const double signal = std::norm(amplitude);
    const double noise = std::max((total / count - signal) / static_cast<double>(levels), 1e-3 * signal + 1e-30);
    // The templates at the measured amplitude, and their energies.
    std::vector<std::complex<double>> expected(triples * levels);
    std::vector<double> expected_energy(triples, 0.0);
    for (std::size_t i = 0; i < triples * levels; ++i) {
        expected[i] = amplitude * std::complex<double>(g.symbol_templates[i]);
        expected_energy[i / levels] += std::norm(expected[i]);
    }
    // The likelihood of symbol p's tones under each choice of (a, b, c),
    // over the most likely one's (exp(2 Re(s* y) - |s|^2) / noise).
    std::vector<double> likelihood(static_cast<std::size_t>(count) * triples, 0.0);
    for (int p = 0; p < count; ++p) {
        const Complex* row = y.data() + static_cast<std::size_t>(p) * levels;
        double* out = likelihood.data() + static_cast<std::size_t>(p) * triples;
        const int before = fixed(p - 1);
        const int own = fixed(p);
        const int after = fixed(p + 1);
        double top = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < triples; ++i) {
            const auto a = static_cast<int>(i / pairs);
            const auto b = static_cast<int>(i / levels % levels);
            const auto c = static_cast<int>(i % levels);
            if ((before >= 0 && a != before) || (own >= 0 && b != own) || (after >= 0 && c != after)) {
                out[i] = -std::numeric_limits<double>::infinity();
                continue;
            }
            double correlation = 0.0;
            for (std::size_t k = 0; k < levels; ++k) {
                const std::complex<double> e = expected[i * levels + k];
                correlation += e.real() * row[k].real() + e.imag() * row[k].imag();
            }
            out[i] = (2.0 * correlation - expected_energy[i]) / noise;
            top = std::max(top, out[i]);
        }
        for (std::size_t i = 0; i < triples; ++i) out[i] = std::exp(out[i] - top);
    }
    // Forward-backward over the pairs of neighbouring tones: forward[p][(b,
    // c)] weighs symbols 0..p with symbol p's tone b and p + 1's c;
    // backward[p][(b, c)] symbols p + 1 and on. Each step is scaled to a sum
    // of 1.
    std::vector<double> forward(static_cast<std::size_t>(count) * pairs, 0.0);
    std::vector<double> backward(static_cast<std::size_t>(count) * pairs, 0.0);
    const auto scale = [&](double* v) {
        double sum = 0.0;
        for (std::size_t i = 0; i < pairs; ++i) sum += v[i];
        if (sum > 0.0) {
            for (std::size_t i = 0; i < pairs; ++i) v[i] /= sum;
        }
    };
    const auto first = static_cast<std::size_t>(fixed(0));
    for (std::size_t c = 0; c < levels; ++c) forward[first * levels + c] = likelihood[(first * levels + first) * levels + c];
    scale(forward.data());
    for (int p = 1; p < count; ++p) {
        const double* from = forward.data() + static_cast<std::size_t>(p - 1) * pairs;
        double* to = forward.data() + static_cast<std::size_t>(p) * pairs;
        const double* l = likelihood.data() + static_cast<std::size_t>(p) * triples;
        for (std::size_t a = 0; a < levels; ++a) {
            for (std::size_t b = 0; b < levels; ++b) {
                const double weight = from[a * levels + b];
                if (weight == 0.0) continue;
                for (std::size_t c = 0; c < levels; ++c) to[b * levels + c] += weight * l[(a * levels + b) * levels + c];
            }
        }
        scale(to);
    }
    const auto last = static_cast<std::size_t>(fixed(count - 1));
    backward[static_cast<std::size_t>(count - 1) * pairs + last * levels + last] = 1.0;
    for (int p = count - 2; p >= 0; --p) {
        const double* from = backward.data() + static_cast<std::size_t>(p + 1) * pairs;
        double* to = backward.data() + static_cast<std::size_t>(p) * pairs;
        const double* l = likelihood.data() + static_cast<std::size_t>(p + 1) * triples;
        for (std::size_t a = 0; a < levels; ++a) {
            for (std::size_t b = 0; b < levels; ++b) {
                double sum = 0.0;
                for (std::size_t c = 0; c < levels; ++c) sum += l[(a * levels + b) * levels + c] * from[b * levels + c];
                to[a * levels + b] = sum;
            }
        }
        scale(to);
    }
    std::size_t bit = 0;
    for (int p = 0; p < count && bit < llr.size(); ++p) {
        if (fixed(p) >= 0) continue;
        const double* f = forward.data() + static_cast<std::size_t>(p) * pairs;
        const double* r = backward.data() + static_cast<std::size_t>(p) * pairs;
        std::array<double, 8> tone{};
        for (std::size_t b = 0; b < levels; ++b) {
            for (std::size_t c = 0; c < levels; ++c) tone[b] += f[b * levels + c] * r[b * levels + c];
        }
        bits_from_likelihoods(g, tone, llr, bit);
    }
}

}  // namespace skedtone::decoder
