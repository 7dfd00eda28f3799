#include "decoder/subtraction.hpp"

#include "decoder/baseband.hpp"
#include "decoder/lanes.hpp"

#include "coding/tones.hpp"
#include "synth/gfsk.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace skedtone::decoder {

namespace {

// A rendering (sine and cosine, `sine` and `cosine`) moved by `shift` Hz
// and drifting by `sweep` Hz per second about its middle, into `out_sine`
// and `out_cosine` (which may be the same vectors): its phase advanced by
// 2 pi shift t + pi sweep t^2, t from the middle, one sample at a time (each
// step's turn itself turning by a constant). A rendering at another
// frequency and drift is this one turned so, to well within a float's
// precision.
void turn_rendering(double shift, double sweep, const std::vector<float>& sine, const std::vector<float>& cosine,
                    std::vector<float>& out_sine, std::vector<float>& out_cosine)
{
    const double dt = 1.0 / RECEIVE_RATE;
    const double t0 = -0.5 * static_cast<double>(sine.size()) * dt;
    std::complex<double> phase = std::polar(1.0, std::numbers::pi * sweep * t0 * t0 + 2.0 * std::numbers::pi * shift * t0);
    std::complex<double> step =
        std::polar(1.0, std::numbers::pi * sweep * (2.0 * t0 * dt + dt * dt) + 2.0 * std::numbers::pi * shift * dt);
    const std::complex<double> turn = std::polar(1.0, std::numbers::pi * sweep * 2.0 * dt * dt);
    out_sine.resize(sine.size());
    out_cosine.resize(sine.size());
    for (std::size_t j = 0; j < sine.size(); ++j) {
        const double s = sine[j];
        const double c = cosine[j];
        out_sine[j] = static_cast<float>(s * phase.real() + c * phase.imag());
        out_cosine[j] = static_cast<float>(c * phase.real() - s * phase.imag());
        phase = times(phase, step);
        step = times(step, turn);
    }
}

// Sums over a stretch of samples, in single precision over runs of
// RUN samples in four lanes, and across runs in double precision (a
// relative error of about 1e-6 of the sum of the terms' magnitudes).
// `term(run, j, four)` adds the terms of the four samples from j (`four`
// true) or of sample j alone to the lanes of `run`; `add_run` takes each
// run's lanes.
constexpr std::size_t RUN = 256;
template <class Lanes, class Term, class AddRun>
void sum_in_runs(std::size_t n, Term term, AddRun add_run)
{
    for (std::size_t begin = 0; begin < n; begin += RUN) {
        const std::size_t end = std::min(begin + RUN, n);
        Lanes run{};
        std::size_t j = begin;
        for (; j + 4 <= end; j += 4) term(run, j, std::true_type{});
        for (; j < end; ++j) term(run, j, std::false_type{});
        add_run(run);
    }
}

// What a least-squares fit of a rendering (a, b: its sine and cosine) to
// samples x needs, each sample weighed by w (1 where w is null): the sums of
// w a², w a b, w b², w² a², w² b² (of the rendering alone), and of w x a and
// w x b.
struct RenderingSums {
    double ss = 0.0, sc = 0.0, cc = 0.0, wss = 0.0, wcc = 0.0;
    RenderingSums& operator+=(const RenderingSums& o)
    {
        ss += o.ss;
        sc += o.sc;
        cc += o.cc;
        wss += o.wss;
        wcc += o.wcc;
        return *this;
    }
};
struct SampleSums {
    double xs = 0.0, xc = 0.0;
    SampleSums& operator+=(const SampleSums& o)
    {
        xs += o.xs;
        xc += o.xc;
        return *this;
    }
};

// One sample's or four samples' values, as the lanes take them.
template <bool FOUR>
auto value_at(const float* p, std::size_t j)
{
    if constexpr (FOUR) {
        return four_at(p + j);
    } else {
        FourFloats v{};
        v[0] = p[j];
        return v;
    }
}

RenderingSums rendering_sums_of(const float* a, const float* b, const float* w, std::size_t n)
{
    struct Lanes {
        FourFloats ss, sc, cc, wss, wcc;
    };
    RenderingSums sums;
    const auto term = [&](Lanes& run, std::size_t j, auto four) {
        const FourFloats sine = value_at<decltype(four)::value>(a, j);
        const FourFloats cosine = value_at<decltype(four)::value>(b, j);
        if (w == nullptr) {
            run.ss += sine * sine;
            run.sc += sine * cosine;
            run.cc += cosine * cosine;
            return;
        }
        const FourFloats weight = value_at<decltype(four)::value>(w, j);
        const FourFloats ss = weight * sine * sine;
        const FourFloats cc = weight * cosine * cosine;
        run.ss += ss;
        run.sc += weight * sine * cosine;
        run.cc += cc;
        run.wss += weight * ss;
        run.wcc += weight * cc;
    };
    sum_in_runs<Lanes>(n, term, [&](const Lanes& run) {
        for (int u = 0; u < 4; ++u) {
            sums.ss += run.ss[u];
            sums.sc += run.sc[u];
            sums.cc += run.cc[u];
            sums.wss += run.wss[u];
            sums.wcc += run.wcc[u];
        }
    });
    if (w == nullptr) {
        sums.wss = sums.ss;
        sums.wcc = sums.cc;
    }
    return sums;
}

SampleSums sample_sums_of(const float* x, const float* a, const float* b, const float* w, std::size_t n)
{
    struct Lanes {
        FourFloats xs, xc;
    };
    SampleSums sums;
    const auto term = [&](Lanes& run, std::size_t j, auto four) {
        FourFloats sample = value_at<decltype(four)::value>(x, j);
        if (w != nullptr) sample *= value_at<decltype(four)::value>(w, j);
        run.xs += sample * value_at<decltype(four)::value>(a, j);
        run.xc += sample * value_at<decltype(four)::value>(b, j);
    };
    sum_in_runs<Lanes>(n, term, [&](const Lanes& run) {
        for (int u = 0; u < 4; ++u) {
            sums.xs += run.xs[u];
            sums.xc += run.xc[u];
        }
    });
    return sums;
}

// What one least-squares fit over a stretch of the transmission needs.
struct Sums {
    RenderingSums rendering;
    SampleSums with_samples;
};

// The least-squares amplitude and phase (alpha of the sine, beta of the
// cosine), with what noise adds to alpha² + beta² in such a fit of two
// nearly orthogonal waveforms.
struct Fit {
    double alpha = 0.0, beta = 0.0, bias = 0.0, energy = 0.0;
    double noise_gain = 0.0;  // bias over the noise's variance
    bool valid = false;
};

Fit fit_of(const Sums& sums, double noise_variance)
{
    Fit fit;
    const RenderingSums& r = sums.rendering;
    const SampleSums& x = sums.with_samples;
    const double determinant = r.ss * r.cc - r.sc * r.sc;
    if (determinant <= 1e-12) return fit;
    fit.alpha = (x.xs * r.cc - x.xc * r.sc) / determinant;
    fit.beta = (x.xc * r.ss - x.xs * r.sc) / determinant;
    fit.noise_gain = r.wss / (r.ss * r.ss) + r.wcc / (r.cc * r.cc);
    fit.bias = noise_variance * fit.noise_gain;
    fit.energy = r.ss + r.cc;
    fit.valid = true;
    return fit;
}

double fitted_power(const Fit& fit)
{
    return fit.valid ? fit.alpha * fit.alpha + fit.beta * fit.beta : 0.0;
}

// A fit's power less what the noise adds to it.
double signal_power(const Fit& fit)
{
    return fit.valid ? std::max(fitted_power(fit) - fit.bias, 0.0) : 0.0;
}

constexpr const float* UNIFORM = nullptr;  // every sample weighed alike

// A window's fit over the transmission from `begin` to `end`, each sample
// weighed by weights[j - begin].
struct Window {
    std::int64_t begin, end;
    const float* weights;
    Fit fit;
};

// One fit over a block of a few symbols: its middle (s from the
// transmission's start) and the signal's amplitude and phase there.
struct Block {
    double time;
    std::complex<double> amplitude;
};

// How far the signal lies from its rendering: Hz of tone 0, and Hz per
// period of drift.
struct Offset {
    double frequency = 0.0;
    double drift = 0.0;
    bool any() const { return std::fabs(frequency) > 0.0 || drift != 0.0; }
};

// The model is the whole transmission's fit, or, as the noise allows, fits
// over windows of 2K symbols overlapping by K with triangular weights, which
// follow a slow fade or a drift. Each window's fit carries noise of its own,
// so K is the fewest symbols that keep the fits' noise this far below the
// signal (for a weak signal, the whole transmission).
constexpr double WINDOW_FIT_NOISE_DB = 33.0;
// A signal fitted over windows this long or longer has its frequency and
// start measured once more, where the whole transmission fits best: windows
// shorter than that follow a turn of phase by themselves.
constexpr std::int64_t REMEASURED_WINDOW_SYMBOLS = 8;

// The frequency search over blocks of two symbols: up to 0.35 of the tone
// spacing either way in STEPS steps, and drift in steps of DRIFT_STEP Hz
// per period, DRIFT_STEPS of them either way (6 Hz per period).
constexpr std::int64_t BLOCK = 2;
constexpr int STEPS = 112;
constexpr double REACH_SPACINGS = 0.35;
constexpr double DRIFT_STEP = 0.5;
constexpr int DRIFT_STEPS = 12;
constexpr double FIT_DRIFT_MIN_GAIN = 1.5;  // the lined-up blocks' power over no drift's

// One signal taken out of the samples: its rendering, the fits that measure
// it, the search for its frequency, drift and start, and the removal. The
// steps run in order in `run`.
class Subtraction {
public:
    Subtraction(std::span<float> samples, const Geometry& g, const Decode& decode, double noise_variance,
                SubtractionScratch& memory)
        : samples_(samples),
          g_(g),
          decode_(decode),
          noise_variance_(noise_variance),
          memory_(memory),
          symbol_(static_cast<std::int64_t>(g.symbol)),
          whole_(static_cast<std::int64_t>(g.count) * static_cast<std::int64_t>(g.symbol)),
          first_(decode.first_sample),
          samples_inside_(overlap_length()),
          result_{0.0, 0.0, 0.0, decode.frequency, decode.first_sample, decode.drift, 0.0}
    {
    }

    SubtractionFit run()
    {
        if (!render()) return result_;
        // The whole transmission is fitted first, which measures the signal
        // against the noise best. Every window is fitted to the samples as
        // they came, before any is taken out.
        const Fit global = fit_symbols();
        std::int64_t k = symbols_per_window(global);
        Fit whole_fit = global;  // the whole transmission's fit as it now lies
        result_.noise_power = global.bias;
        if (k >= REMEASURED_WINDOW_SYMBOLS) {
            take_better_rendering(best_offset(phase_blocks()), global);
            measure_start();
            // A transmission that fits far better now may need shorter windows.
            whole_fit = fit_symbols();
            k = symbols_per_window(whole_fit);
        }
        result_.amplitude_squared = remove(windows_of(k, whole_fit));
        return result_;
    }

private:
    // The transmission at the decode's frequency (in its middle), drifting
    // at its rate, as a sine and a cosine.
    bool render();

    // The part of the transmission, from `begin` to `end`, that lies within
    // the samples at the current start.
    std::pair<std::int64_t, std::int64_t> within(std::int64_t begin, std::int64_t end) const
    {
        return std::pair{std::max({begin, std::int64_t{0}, -first_}),
                         std::min({end, whole_, static_cast<std::int64_t>(samples_.size()) - first_})};
    }
    double overlap_length() const
    {
        const auto [from, to] = within(0, whole_);
        return static_cast<double>(std::max<std::int64_t>(to - from, 0));
    }
    // The weights from sample `from` of a window that begins at `begin`.
    static const float* weights_from(const float* weights, std::int64_t begin, std::int64_t from)
    {
        return weights == nullptr ? nullptr : weights + (from - begin);
    }
    RenderingSums rendering_sums(std::int64_t begin, std::int64_t end, const float* weights) const;
    SampleSums sample_sums(std::int64_t begin, std::int64_t end, const float* weights) const;
    Sums sums(std::int64_t begin, std::int64_t end, const float* weights) const
    {
        return {rendering_sums(begin, end, weights), sample_sums(begin, end, weights)};
    }
    Fit solve(std::int64_t begin, std::int64_t end, const float* weights) const
    {
        return fit_of(sums(begin, end, weights), noise_variance_);
    }

    Fit fit_symbols();
    std::int64_t symbols_per_window(const Fit& global) const;
    std::vector<Block> phase_blocks() const;
    Offset best_offset(const std::vector<Block>& blocks) const;
    void take_better_rendering(const Offset& offset, const Fit& global);
    void measure_start();
    std::vector<Window> windows_of(std::int64_t k, const Fit& whole_fit) const;
    double remove(const std::vector<Window>& windows);

    std::span<float> samples_;
    const Geometry& g_;
    const Decode& decode_;
    const double noise_variance_;
    SubtractionScratch& memory_;
    const std::int64_t symbol_;  // samples
    const std::int64_t whole_;   // the transmission's samples
    std::int64_t first_;         // the transmission's start in the samples, as now aligned
    const double samples_inside_;  // of the transmission, at the decode's start
    SubtractionFit result_;
};

bool Subtraction::render()
{
    ToneSequence sent{};
    make_tones(g_.mode->id, decode_.payload, sent);
    const std::span<const std::uint8_t> tones = std::span(sent).first(static_cast<std::size_t>(g_.count));
    std::vector<float>& in_phase = memory_.in_phase;
    std::vector<float>& quadrature = memory_.quadrature;
    // Sized only: the rendering writes every sample.
    in_phase.resize(static_cast<std::size_t>(whole_));
    quadrature.resize(static_cast<std::size_t>(whole_));
    memory_.renderer.resize(gfsk_scratch_size(RECEIVE_RATE, g_.mode->symbol_period));
    GfskRenderer renderer;
    if (gfsk_start(renderer, memory_.renderer, tones, static_cast<float>(decode_.frequency), g_.mode->bandwidth_time,
                   g_.mode->symbol_period, RECEIVE_RATE) != GfskResult::Ok) {
        return false;
    }
    for (std::size_t at = 0; gfsk_render_block_quadrature(renderer, std::span(in_phase).subspan(at),
                                                          std::span(quadrature).subspan(at)) == GfskResult::Ok;) {
        at += static_cast<std::size_t>(g_.symbol);
    }
    if (decode_.drift != 0.0) {
        turn_rendering(0.0, decode_.drift / g_.mode->receive_period, in_phase, quadrature, in_phase, quadrature);
    }
    return true;
}

RenderingSums Subtraction::rendering_sums(std::int64_t begin, std::int64_t end, const float* weights) const
{
    const auto [from, to] = within(begin, end);
    if (from >= to) return RenderingSums{};
    return rendering_sums_of(memory_.in_phase.data() + from, memory_.quadrature.data() + from,
                             weights_from(weights, begin, from), static_cast<std::size_t>(to - from));
}

SampleSums Subtraction::sample_sums(std::int64_t begin, std::int64_t end, const float* weights) const
{
    const auto [from, to] = within(begin, end);
    if (from >= to) return SampleSums{};
    return sample_sums_of(samples_.data() + first_ + from, memory_.in_phase.data() + from,
                          memory_.quadrature.data() + from, weights_from(weights, begin, from),
                          static_cast<std::size_t>(to - from));
}

// The signal's mean power, for its report, from fits symbol by symbol: a
// fading phase turns within the transmission, and a fit over it whole (a
// weak signal's) or over windows of several symbols finds only the mean of
// the turning amplitude, below its mean power (decodes in CCIR moderate
// fading were reported 1.5 to 5.5 dB low, in Rayleigh fading of 2 Hz 2 to
// 10). What noise adds to each fit is taken off by the caller, against the
// floor once every signal is out: in a busy band the floor measured before
// then lies far above the noise (FT4's 30 signals cover the band), and a fit
// over one symbol carries as many times the noise of one over the whole as
// the transmission has symbols. Their sums add up to the whole
// transmission's, whose fit is returned.
Fit Subtraction::fit_symbols()
{
    Sums whole_sums;
    double weight = 0.0;
    result_.symbol_power = 0.0;
    result_.symbol_noise = 0.0;
    for (std::int64_t p = 0; p < g_.count; ++p) {
        const Sums here = sums(p * symbol_, (p + 1) * symbol_, UNIFORM);
        whole_sums.rendering += here.rendering;
        whole_sums.with_samples += here.with_samples;
        const Fit fit = fit_of(here, noise_variance_);
        if (!fit.valid) continue;
        result_.symbol_power += fit.energy * (fit.alpha * fit.alpha + fit.beta * fit.beta);
        result_.symbol_noise += fit.energy * fit.noise_gain;
        weight += fit.energy;
    }
    if (weight > 0.0) {
        result_.symbol_power /= weight;
        result_.symbol_noise /= weight;
    }
    return fit_of(whole_sums, noise_variance_);
}

std::int64_t Subtraction::symbols_per_window(const Fit& global) const
{
    const double fit_depth =
        noise_variance_ > 0.0 ? samples_inside_ * signal_power(global) / (4.0 * noise_variance_) : 1e30;
    const double windows =
        std::clamp(fit_depth / std::pow(10.0, WINDOW_FIT_NOISE_DB / 10.0), 1.0, static_cast<double>(g_.count));
    return static_cast<std::int64_t>(std::ceil(g_.count / windows));
}

// The signal's phase through the transmission, from fits over blocks of two
// symbols: a coherent fit over the whole transmission loses the signal to an
// error of a few tenths of a hertz (FT8 turns by 2 pi every 0.08 Hz), and a
// weak signal's frequency may be off by more.
std::vector<Block> Subtraction::phase_blocks() const
{
    std::vector<Block> blocks;
    for (std::int64_t begin = 0; begin < whole_; begin += BLOCK * symbol_) {
        const std::int64_t end = std::min(begin + BLOCK * symbol_, whole_);
        const Fit fit = solve(begin, end, UNIFORM);
        if (fit.valid) blocks.push_back({0.5 * static_cast<double>(begin + end) / RECEIVE_RATE, {fit.alpha, fit.beta}});
    }
    return blocks;
}

// The frequency offset that lines the blocks up best is the maximum of their
// periodogram, searched up to 0.35 of the tone spacing either way (the
// decode's own measure can miss by a quarter in a busy band: an FT4
// neighbour 85 Hz away pulled one by 5.4 Hz), short of half of it, where
// blocks of two symbols alias. A drifting frequency turns the phase
// quadratically: the drift too, about the transmission's middle. A mode
// that measures no drift before its last chance decodes there at each of a
// few rates in turn, where fading or noise can make one fit that the signal
// does not have (an FT4 decode at -17 dB rendered at 4 Hz per period was
// reported 8 dB low and 0.8 Hz off): none at all is tried too, on a par
// with it.
Offset Subtraction::best_offset(const std::vector<Block>& blocks) const
{
    Offset offset;
    if (blocks.size() < 2) return offset;
    const double step = REACH_SPACINGS * g_.spacing / STEPS;
    const double middle = 0.5 * static_cast<double>(whole_) / RECEIVE_RATE;
    // Each block's turn at every step of frequency, [block][step]: the same
    // for every drift.
    const auto frequencies = static_cast<std::size_t>(2 * STEPS + 1);
    std::vector<double> rotor_re(blocks.size() * frequencies);
    std::vector<double> rotor_im(blocks.size() * frequencies);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::complex<double> per_step = std::polar(1.0, -2.0 * std::numbers::pi * step * blocks[b].time);
        std::complex<double> rotor = std::polar(1.0, 2.0 * std::numbers::pi * STEPS * step * blocks[b].time);
        for (std::size_t i = 0; i < frequencies; ++i, rotor = times(rotor, per_step)) {
            rotor_re[b * frequencies + i] = rotor.real();
            rotor_im[b * frequencies + i] = rotor.imag();
        }
    }
    // The drifts from the rendering's, in Hz per period: none first, then by
    // size, then the way back to a steady signal.
    const int drifts = g_.parameters->drift_at_once ? DRIFT_STEPS : 0;
    std::vector<double> order = {0.0};
    for (int d = 1; d <= drifts; ++d) {
        order.push_back(-d * DRIFT_STEP);
        order.push_back(d * DRIFT_STEP);
    }
    const bool steady_too = !g_.parameters->drift_at_once && decode_.drift != 0.0;
    if (steady_too) order.push_back(-decode_.drift);

    double best_power = -1.0;
    double steady_power = 0.0;  // the best at the rendering's own drift
    std::vector<double> sum_re(frequencies);
    std::vector<double> sum_im(frequencies);
    std::vector<double> power(frequencies);
    for (const double d : order) {
        // The blocks turned back by the drift, then lined up at every
        // frequency step at once, block by block.
        const double sweep = d / g_.mode->receive_period;
        std::fill(sum_re.begin(), sum_re.end(), 0.0);
        std::fill(sum_im.begin(), sum_im.end(), 0.0);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const double t = blocks[b].time - middle;
            const std::complex<double> turned = times(blocks[b].amplitude, std::polar(1.0, -std::numbers::pi * sweep * t * t));
            const double* re = rotor_re.data() + b * frequencies;
            const double* im = rotor_im.data() + b * frequencies;
            for (std::size_t i = 0; i < frequencies; ++i) {
                sum_re[i] += turned.real() * re[i] - turned.imag() * im[i];
                sum_im[i] += turned.real() * im[i] + turned.imag() * re[i];
            }
        }
        int best = 0;
        double best_here = -1.0;
        for (int i = -STEPS; i <= STEPS; ++i) {
            const auto at = static_cast<std::size_t>(i + STEPS);
            power[at] = sum_re[at] * sum_re[at] + sum_im[at] * sum_im[at];
            if (power[at] > best_here) {
                best_here = power[at];
                best = i;
            }
        }
        // A drift must line the blocks up clearly better than none: a weak
        // signal's blocks carry noise enough for some drift and frequency to
        // fit them a little better by chance.
        const bool on_a_par = d == 0.0 || (steady_too && d == -decode_.drift);
        if (best_here <= (on_a_par ? best_power : std::max(best_power, FIT_DRIFT_MIN_GAIN * steady_power))) continue;
        best_power = best_here;
        if (d == 0.0) steady_power = best_here;
        offset.drift = d;
        offset.frequency = best * step;
        if (best > -STEPS && best < STEPS) {
            offset.frequency += parabola_peak(power[static_cast<std::size_t>(best - 1 + STEPS)], best_here,
                                              power[static_cast<std::size_t>(best + 1 + STEPS)]) *
                                step;
        }
    }
    return offset;
}

// The rendering turned to the offset, taken only where the whole
// transmission then fits better: noise or a neighbour can turn the phase
// too. Blocks of two symbols line up as well half the spacing from the
// signal's frequency: a peak found more than an eighth of the spacing away
// may be that alias, with the signal on the other side of the decode's
// frequency, and the whole transmission's fit tells the two apart.
void Subtraction::take_better_rendering(const Offset& offset, const Fit& global)
{
    if (!offset.any()) return;
    std::vector<double> errors = {offset.frequency};
    if (std::fabs(offset.frequency) > g_.spacing / 8.0) {
        errors.push_back(offset.frequency - std::copysign(g_.spacing / 2.0, offset.frequency));
    }
    // The rendering that fits best so far kept, to go back to; each tried is
    // that one turned by the difference.
    std::vector<float>& in_phase = memory_.in_phase;
    std::vector<float>& quadrature = memory_.quadrature;
    double best_power = fitted_power(global);
    Offset kept;
    for (const double tried : errors) {
        memory_.kept_in_phase.swap(in_phase);
        memory_.kept_quadrature.swap(quadrature);
        turn_rendering(tried - kept.frequency, (offset.drift - kept.drift) / g_.mode->receive_period,
                       memory_.kept_in_phase, memory_.kept_quadrature, in_phase, quadrature);
        const double power = fitted_power(solve(0, whole_, UNIFORM));
        if (power > best_power) {
            kept = {tried, offset.drift};
            best_power = power;
            result_.frequency = decode_.frequency + tried;
            result_.drift = decode_.drift + offset.drift;
        } else {
            in_phase.swap(memory_.kept_in_phase);
            quadrature.swap(memory_.kept_quadrature);
        }
    }
}

// The start, to the sample, as the whole transmission fits best: a weak
// signal's start may be off by a tenth of a symbol, which costs a long fit
// the same. Only the alignment moves, the rendering stays. The fitted power
// is the envelope of the correlation, smooth over a fraction of a symbol:
// steps of a thirty-second of a symbol over an eighth either way, then the
// vertex of the parabola through the best step and its neighbours, taken
// where it fits better still, and last a climb in halving steps down to one
// sample (the top can be flat or lopsided enough for the vertex to miss by
// ten).
void Subtraction::measure_start()
{
    // The rendering's own sums change only where the transmission's overlap
    // with the samples does.
    RenderingSums rendering;
    std::optional<std::pair<std::int64_t, std::int64_t>> summed;  // over this overlap
    const auto fitted_at = [&](std::int64_t at) {
        first_ = at;
        if (const auto overlap = within(0, whole_); overlap != summed) {
            rendering = rendering_sums(0, whole_, UNIFORM);
            summed = overlap;
        }
        return fitted_power(fit_of({rendering, sample_sums(0, whole_, UNIFORM)}, noise_variance_));
    };
    const std::int64_t step = std::max<std::int64_t>(symbol_ / 32, 1);
    const std::int64_t steps = 4;
    std::vector<double> power(2 * steps + 1);
    std::int64_t best_index = steps;
    for (std::int64_t i = 0; i <= 2 * steps; ++i) {
        power[static_cast<std::size_t>(i)] = fitted_at(decode_.first_sample + (i - steps) * step);
        if (power[static_cast<std::size_t>(i)] > power[static_cast<std::size_t>(best_index)]) best_index = i;
    }
    std::int64_t best = decode_.first_sample + (best_index - steps) * step;
    double best_power = power[static_cast<std::size_t>(best_index)];
    if (best_index > 0 && best_index < 2 * steps) {
        const double offset = parabola_peak(power[static_cast<std::size_t>(best_index - 1)], best_power,
                                            power[static_cast<std::size_t>(best_index + 1)]);
        const std::int64_t vertex = best + std::llround(offset * static_cast<double>(step));
        if (vertex != best) {
            const double at_vertex = fitted_at(vertex);
            if (at_vertex > best_power) {
                best = vertex;
                best_power = at_vertex;
            }
        }
    }
    for (std::int64_t size = step / 2; size >= 1; size /= 2) {
        for (const std::int64_t at : {best - size, best + size}) {
            const double power_at = fitted_at(at);
            if (power_at > best_power) {
                best = at;
                best_power = power_at;
                break;
            }
        }
    }
    first_ = best;
    result_.first_sample = best;
}

// The fits to take out: the whole transmission's where windows of K symbols
// would cover half of it or more, else triangular windows of 2K symbols
// every K.
std::vector<Window> Subtraction::windows_of(std::int64_t k, const Fit& whole_fit) const
{
    if (k >= g_.count / 2) return {{0, whole_, UNIFORM, whole_fit}};
    const std::int64_t half = k * symbol_;
    std::vector<float>& triangle = memory_.window;
    triangle.resize(static_cast<std::size_t>(2 * half));
    for (std::int64_t i = 0; i < 2 * half; ++i) {
        triangle[static_cast<std::size_t>(i)] =
            static_cast<float>(1.0 - std::fabs(static_cast<double>(i - half)) / static_cast<double>(half));
    }
    std::vector<Window> windows;
    for (std::int64_t centre = 0; centre - half < whole_; centre += half) {
        const std::int64_t begin = centre - half;
        const std::int64_t end = centre + half;
        windows.push_back({begin, end, triangle.data(), solve(begin, end, triangle.data())});
    }
    return windows;
}

// Takes each window's fit out of the samples; returns the signal's power
// over the transmission, as the windows' fits weighed by their energy
// measure it, less what noise adds to them.
double Subtraction::remove(const std::vector<Window>& windows)
{
    double power_sum = 0.0;
    double power_weight = 0.0;
    for (const Window& w : windows) {
        if (!w.fit.valid) continue;
        power_sum += w.fit.energy * (fitted_power(w.fit) - w.fit.bias);
        power_weight += w.fit.energy;
        const auto [from, to] = within(w.begin, w.end);
        for (std::int64_t j = from; j < to; ++j) {
            const double weight = w.weights == nullptr ? 1.0 : w.weights[j - w.begin];
            samples_[static_cast<std::size_t>(first_ + j)] -=
                static_cast<float>(weight * (w.fit.alpha * memory_.in_phase[static_cast<std::size_t>(j)] +
                                             w.fit.beta * memory_.quadrature[static_cast<std::size_t>(j)]));
        }
    }
    return power_weight > 0.0 ? std::max(power_sum / power_weight, 0.0) : 0.0;
}

}  // namespace

double mean_amplitude_squared(const SubtractionFit& fit, double noise_variance)
{
    return std::max(fit.symbol_power - noise_variance * fit.symbol_noise, 0.0);
}

SubtractionFit subtract(std::span<float> samples, const Geometry& g, const Decode& decode, double noise_variance,
                        SubtractionScratch& memory)
{
    return Subtraction(samples, g, decode, noise_variance, memory).run();
}

}  // namespace skedtone::decoder
