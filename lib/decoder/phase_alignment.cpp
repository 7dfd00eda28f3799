#include "decoder/phase_alignment.hpp"

#include "coding/tones.hpp"
#include "decoder/baseband.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace skedtone::decoder {

namespace {

using Wide = std::complex<double>;

// Hz per period: the drift left over from the candidate's (searched in
// steps of 2 Hz per period) that the phase alignment searches either way.
constexpr double DRIFT_REACH = 1.4;

// The frame's time and the frequency steps searched: a quarter of the
// frame's resolution (1 / its length), up to a quarter of the spacing
// either way.
struct FrameClock {
    double symbol_seconds;
    double middle;  // s from the frame's start
    int steps;      // either way
    double step_hz;
    std::size_t frequencies;  // 2 * steps + 1, the lowest first
};

FrameClock frame_clock(const Geometry& g)
{
    FrameClock c;
    c.symbol_seconds = g.baseband_symbol / g.baseband_rate;
    c.middle = 0.5 * (g.count - 1) * c.symbol_seconds;
    c.steps = g.count;
    c.step_hz = 1.0 / (4.0 * g.count * c.symbol_seconds);
    c.frequencies = static_cast<std::size_t>(2 * c.steps + 1);
    return c;
}

// A block of sync symbols (a Costas array): indices into the sync
// positions, and its middle.
struct Block {
    std::vector<std::size_t> syncs;
    double middle = 0.0;  // s from the frame's start
};

std::vector<Block> sync_blocks(const Geometry& g, const FrameClock& c)
{
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        if (i == 0 || g.sync_positions[i] != g.sync_positions[i - 1] + 1) blocks.emplace_back();
        blocks.back().syncs.push_back(i);
    }
    for (Block& b : blocks) {
        b.middle = 0.5 * (g.sync_positions[b.syncs.front()] + g.sync_positions[b.syncs.back()]) * c.symbol_seconds;
    }
    return blocks;
}

// The tones with the phase that tone 0 at `offset` Hz accrues from symbol
// to symbol taken out.
std::vector<Complex> turned_back(const Geometry& g, const std::vector<Complex>& tones, double offset, const FrameClock& c)
{
    const auto levels = static_cast<std::size_t>(g.levels);
    std::vector<Complex> out(tones.size());
    for (int p = 0; p < g.count; ++p) {
        const double angle = -2.0 * std::numbers::pi * offset * p * c.symbol_seconds;
        const Complex turn(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        for (std::size_t t = 0; t < levels; ++t) {
            out[static_cast<std::size_t>(p) * levels + t] = tones[static_cast<std::size_t>(p) * levels + t] * turn;
        }
    }
    return out;
}

Wide sync_tone(const Geometry& g, const std::vector<Complex>& tones, std::size_t i)
{
    return Wide(tones[static_cast<std::size_t>(g.sync_positions[i]) * static_cast<std::size_t>(g.levels) +
                      static_cast<std::size_t>(g.sync_tones[i])]);
}

// The sync tones summed per tone, each turned by `slope` per tone number.
Wide lined_up(const PerTone<Wide>& per_tone, std::size_t levels, Wide slope)
{
    Wide rotor = 1.0;
    Wide sum = 0.0;
    for (std::size_t t = 0; t < levels; ++t, rotor = times(rotor, slope)) sum += times(per_tone[t], rotor);
    return sum;
}

// Each block summed about its own middle at every frequency step, its
// tones lined up by the slope their turns within the blocks give, then
// turned by its phase at its middle: [k][block].
std::vector<Wide> block_sums(const Geometry& g, const std::vector<Complex>& tones, const std::vector<Block>& blocks,
                             const FrameClock& c)
{
    const auto levels = static_cast<std::size_t>(g.levels);
    // Each sync symbol turned step by step from the lowest frequency tried,
    // about its block's middle.
    std::vector<Wide> sync(g.sync_positions.size());
    std::vector<Wide> sync_turn(g.sync_positions.size());
    for (const Block& b : blocks) {
        for (const std::size_t i : b.syncs) {
            const double from_middle = g.sync_positions[i] * c.symbol_seconds - b.middle;
            sync[i] = sync_tone(g, tones, i) * std::polar(1.0, 2.0 * std::numbers::pi * c.steps * c.step_hz * from_middle);
            sync_turn[i] = std::polar(1.0, -2.0 * std::numbers::pi * c.step_hz * from_middle);
        }
    }
    std::vector<Wide> lined(c.frequencies * blocks.size());
    std::vector<PerTone<Wide>> per_tone(blocks.size());  // [block][tone]
    for (std::size_t k = 0; k < c.frequencies; ++k) {
        std::fill(per_tone.begin(), per_tone.end(), PerTone<Wide>{});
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
    // A drift moves block b's frequency by some steps, which turns its
    // phase at its middle by a constant more.
    std::vector<Wide> turned(c.frequencies * blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Wide step = std::polar(1.0, -2.0 * std::numbers::pi * c.step_hz * blocks[b].middle);
        Wide rotor = std::polar(1.0, 2.0 * std::numbers::pi * c.steps * c.step_hz * blocks[b].middle);
        for (std::size_t k = 0; k < c.frequencies; ++k, rotor = times(rotor, step)) {
            turned[k * blocks.size() + b] = times(lined[k * blocks.size() + b], rotor);
        }
    }
    return turned;
}

// The blocks' coherent sum's power at a frequency step under a drift of
// `sweep` Hz per second, and the best found.
class DriftedSum {
public:
    DriftedSum(std::vector<Wide> turned, const std::vector<Block>& blocks, const FrameClock& c)
        : turned_(std::move(turned)), blocks_(blocks), c_(c), shift_(blocks.size()), bend_(blocks.size())
    {
    }

    void bend(double sweep)
    {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const double from_middle = blocks_[b].middle - c_.middle;
            shift_[b] = std::lround(sweep * from_middle / c_.step_hz);
            bend_[b] = std::polar(1.0, -std::numbers::pi * sweep * from_middle * from_middle +
                                           2.0 * std::numbers::pi * static_cast<double>(shift_[b]) * c_.step_hz *
                                               blocks_[b].middle);
        }
    }

    double power_at(std::size_t k) const
    {
        Wide sum = 0.0;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(k) + shift_[b];
            if (at < 0 || at >= static_cast<std::ptrdiff_t>(c_.frequencies)) continue;
            sum += times(turned_[static_cast<std::size_t>(at) * blocks_.size() + b], bend_[b]);
        }
        return std::norm(sum);
    }

    // The steps from `from` to `to` by `stride` under `sweep`.
    void search(double sweep, std::size_t from, std::size_t to, std::size_t stride)
    {
        bend(sweep);
        for (std::size_t k = from; k < to; k += stride) {
            const double power = power_at(k);
            if (power > best_power) {
                best_power = power;
                best = k;
                best_sweep = sweep;
            }
        }
    }

    double best_power = -1.0;
    std::size_t best = 0;
    double best_sweep = 0.0;

private:
    std::vector<Wide> turned_;
    const std::vector<Block>& blocks_;
    const FrameClock& c_;
    std::vector<std::ptrdiff_t> shift_;
    std::vector<Wide> bend_;
};

// The frequency error (in steps from the lowest tried, between steps) and
// the drift, in Hz per second, by the blocks' coherent sum: drifts in
// fifths of a hertz per period up to DRIFT_REACH either way, where the mode
// drifts, at every other frequency step (the sum's peak is four wide); then
// twentieths about the best, at every step near it (a twentieth turns the
// phase by a fifth of a radian at the frame's ends).
struct FrequencyFit {
    double vertex;
    double sweep;
};

FrequencyFit fit_frequency(const Geometry& g, DriftedSum& sum, const FrameClock& c)
{
    sum.search(0.0, 0, c.frequencies, 1);
    if (g.parameters->drift_steps > 0 && g.parameters->drift_at_once) {
        const double coarse = 0.2 / g.mode->receive_period;  // Hz per second
        const double fine = 0.05 / g.mode->receive_period;
        const int coarse_steps = static_cast<int>(std::lround(DRIFT_REACH / 0.2));
        for (int d = -coarse_steps; d <= coarse_steps; ++d) {
            if (d != 0) sum.search(d * coarse, 0, c.frequencies, 2);
        }
        const double around = sum.best_sweep;
        const std::size_t near = sum.best;
        for (int d = -3; d <= 3; ++d) {
            sum.search(around + d * fine, near >= 4 ? near - 4 : 0, std::min(near + 5, c.frequencies), 1);
        }
    }
    // Between the steps at the best drift: the vertex of a parabola.
    sum.bend(sum.best_sweep);
    double vertex = static_cast<double>(sum.best);
    if (sum.best > 0 && sum.best + 1 < c.frequencies) {
        vertex += parabola_peak(sum.power_at(sum.best - 1), sum.power_at(sum.best), sum.power_at(sum.best + 1));
    }
    return {vertex, sum.best_sweep};
}

// The phase a frequency error of `error_hz` and the drift `sweep` turn at
// `seconds` into the frame.
double phase_at(const FrameClock& c, double sweep, double error_hz, double seconds)
{
    return 2.0 * std::numbers::pi * error_hz * seconds + std::numbers::pi * sweep * (seconds - c.middle) * (seconds - c.middle);
}

// The sync tones' phase at a frequency error and its slope over the tone
// numbers.
struct Alignment {
    double error_hz = 0.0;
    Wide slope = 1.0;
    double peak = 0.0;  // the sync tones' coherent sum's power
};

Alignment alignment_at(const Geometry& g, const std::vector<Complex>& tones, const FrameClock& c, double sweep,
                       double error_hz)
{
    const auto levels = static_cast<std::size_t>(g.levels);
    PerTone<Wide> by_tone{};
    for (std::size_t i = 0; i < g.sync_positions.size(); ++i) {
        by_tone[static_cast<std::size_t>(g.sync_tones[i])] +=
            sync_tone(g, tones, i) * std::polar(1.0, -phase_at(c, sweep, error_hz, g.sync_positions[i] * c.symbol_seconds));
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
    a.slope = slope_of(static_cast<double>(best_slope) + parabola_peak(by_slope[(best_slope + SLOPES - 1) % SLOPES],
                                                                       by_slope[best_slope],
                                                                       by_slope[(best_slope + 1) % SLOPES]));
    a.peak = std::norm(lined_up(by_tone, levels, a.slope));
    return a;
}

// The sync tones and every data symbol's strongest tone, turned back by an
// alignment: one term per symbol.
std::vector<Wide> lined_frame(const Geometry& g, const std::vector<Complex>& tones, const FrameClock& c, double sweep,
                              const Alignment& chosen)
{
    const auto levels = static_cast<std::size_t>(g.levels);
    PerTone<Wide> slope_power{};
    slope_power[0] = 1.0;
    for (std::size_t t = 1; t < levels; ++t) slope_power[t] = times(slope_power[t - 1], chosen.slope);
    std::vector<Wide> lined(static_cast<std::size_t>(g.count));
    for (int p = 0; p < g.count; ++p) {
        const Complex* row = tones.data() + static_cast<std::size_t>(p) * levels;
        int t = frame_sync_tone(g.mode->id, p);
        if (t < 0) {
            t = 0;
            for (int k = 1; k < g.levels; ++k) {
                if (std::norm(row[k]) > std::norm(row[t])) t = k;
            }
        }
        lined[static_cast<std::size_t>(p)] =
            times(Wide(row[t]), std::polar(1.0, -phase_at(c, sweep, chosen.error_hz, p * c.symbol_seconds)) *
                                    slope_power[static_cast<std::size_t>(t)]);
    }
    return lined;
}

// The frequency, among those a whole number of cycles per block period
// from the chosen one (within the range searched), at which the whole
// frame's terms sum up most, and that sum's power.
struct FrameAlias {
    int alias = 0;
    double power = -1.0;
};

FrameAlias whole_frame_alias(const std::vector<Wide>& lined, const FrameClock& c, double error_hz, double alias_hz)
{
    FrameAlias best;
    for (const int m : {0, -1, 1, -2, 2}) {
        if (std::fabs(error_hz + m * alias_hz) > c.steps * c.step_hz) continue;
        const Wide step = std::polar(1.0, -2.0 * std::numbers::pi * m * alias_hz * c.symbol_seconds);
        Wide rotor = 1.0;
        Wide sum = 0.0;
        for (const Wide value : lined) {
            sum += times(value, rotor);
            rotor = times(rotor, step);
        }
        if (std::norm(sum) > best.power) {
            best.alias = m;
            best.power = std::norm(sum);
        }
    }
    return best;
}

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
    const FrameClock c = frame_clock(g);
    const auto levels = static_cast<std::size_t>(g.levels);
    AlignedFrame frame;
    frame.tones = turned_back(g, tones, offset, c);
    // The frequency error and, where the mode drifts, a drift left over
    // from the candidate's: each block of sync symbols summed about its own
    // middle at every frequency step; a drift then moves each block's
    // frequency and phase: the best pair by the blocks' coherent sum.
    const std::vector<Block> blocks = sync_blocks(g, c);
    DriftedSum sum(block_sums(g, frame.tones, blocks, c), blocks, c);
    const FrequencyFit fit = fit_frequency(g, sum, c);
    Alignment chosen = alignment_at(g, frame.tones, c, fit.sweep, (fit.vertex - c.steps) * c.step_hz);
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
    const std::vector<Wide> lined = lined_frame(g, frame.tones, c, fit.sweep, chosen);
    const double alias_hz = static_cast<double>(blocks.size() - 1) / (blocks.back().middle - blocks.front().middle);
    const FrameAlias alias = whole_frame_alias(lined, c, chosen.error_hz, alias_hz);
    if (alias.alias != 0) chosen = alignment_at(g, frame.tones, c, fit.sweep, chosen.error_hz + alias.alias * alias_hz);
    for (int p = 0; p < g.count; ++p) {
        Wide rotor = std::polar(1.0, -phase_at(c, fit.sweep, chosen.error_hz, p * c.symbol_seconds));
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
    frame.coherence = chosen.peak / (frame.noise * static_cast<double>(g.sync_positions.size()));
    frame.frame_coherence = alias.power / (frame.noise * static_cast<double>(g.count));
    double terms = 0.0;
    for (const Wide value : lined) terms += std::norm(value);
    frame.frame_consistency = terms > 0.0 ? alias.power / (terms * static_cast<double>(g.count)) : 0.0;
    return frame;
}

}  // namespace skedtone::decoder
