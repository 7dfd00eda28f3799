// The passes over a period: search, try each candidate, subtract what was
// decoded, and search again; each step lives in its own file.

#include "decoder/decoder.hpp"

#include "decoder/a_priori.hpp"
#include "decoder/acceptance.hpp"
#include "decoder/baseband.hpp"
#include "decoder/bursts.hpp"
#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"
#include "decoder/search.hpp"
#include "decoder/snr.hpp"
#include "dsp/resample.hpp"
#include "decoder/subtraction.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace skedtone {

namespace {

using namespace decoder;

// The sync score a candidate needs to be tried at all: about 1 in noise.
constexpr float CANDIDATE_THRESHOLD = 1.4f;
// In the last pass, a candidate whose sync stands out this much is also
// tried a baseband sample either side of its refined start, as the
// refinement can miss by that much in noise.
constexpr float NEIGHBOURS_MIN_SYNC = 2.5f;
// A drift is taken out at once only where it raises the sync tones' power
// this much: at -21 dB, taking out 4 Hz per period raises it by 5 to 10%
// (the phase alignment measures what is left over, to a twentieth of a
// hertz).
constexpr double SYNC_DRIFT_MIN_GAIN = 1.05;
// A decode this many dB over the floor says the input is a clean pipe; so
// does a floor no higher than 16-bit rounding (a variance of a twelfth of
// its step, in full scale; the least noise a receiver's recording holds is
// thousands of times that).
constexpr double CLEAN_INPUT_SNR = 60.0;
constexpr double CLEAN_INPUT_FLOOR = 1.0 / (32768.0 * 32768.0);
// The same message again, this many times weaker in power (40 dB) than
// where it was decoded, is a distortion product of that signal, not another
// station: the 16-bit rounding of a noise-free FT4 transmission echoes it
// near three times its frequency, 110 dB under it, where it decodes; a
// receiver's images and products of a strong station lie 40 to 80 dB under
// it. (Two stations that send the same free text, the one 40 dB under the
// other, would lose the weaker.)
constexpr double ECHO_MIN_RATIO = 1e4;

// A transmission whose frequency drifts, as an oscillator warming up does,
// spreads each tone over its neighbours' bins. The drift rate (Hz per
// period) among the mode's few either way that gives the sync tones the
// most power once the baseband is turned back by it about the
// transmission's middle, and whether it gains clearly over none. (Finer,
// from all the tones, once decoded: the subtraction measures it again.)
struct DriftEstimate {
    double rate = 0.0;
    bool clear = false;
};

// The power `power_at(rate)` gives at each of the mode's drift rates, from
// the lowest up; the middle one is none.
template <class PowerAt>
std::vector<double> powers_at_rates(const Geometry& g, PowerAt power_at)
{
    std::vector<double> powers;
    for (int k = -g.parameters->drift_steps; k <= g.parameters->drift_steps; ++k) {
        powers.push_back(power_at(k * g.parameters->drift_step));
    }
    return powers;
}

DriftEstimate drift_of(const std::vector<Complex>& z, const Geometry& g, const Refinement& refined)
{
    const double step = g.parameters->drift_step;
    const int steps = g.parameters->drift_steps;
    if (step <= 0.0 || steps <= 0) return {};
    const std::vector<double> powers = powers_at_rates(
        g, [&](double rate) { return drifted_sync_power(z, g, refined.begin, refined.offset, rate); });
    const auto best = static_cast<int>(std::max_element(powers.begin(), powers.end()) - powers.begin());
    const double none = powers[static_cast<std::size_t>(steps)];
    if (best == steps) return {};
    return {(best - steps) * step, powers[static_cast<std::size_t>(best)] >= SYNC_DRIFT_MIN_GAIN * none};
}

// The drift rate among the same ones that gives the sync tones and the
// strongest tone of every data symbol the most power: nearly four times the
// symbols the sync tones alone measure, worth its cost on the last chance.
double frame_drift_of(const std::vector<Complex>& z, const Geometry& g, const Refinement& refined)
{
    std::vector<Complex> scratch;
    const std::vector<double> powers = powers_at_rates(g, [&](double rate) {
        return drifted_strongest_power(z, g, refined.begin, refined.offset, rate, scratch);
    });
    const auto best = static_cast<int>(std::max_element(powers.begin(), powers.end()) - powers.begin());
    return (best - g.parameters->drift_steps) * g.parameters->drift_step;
}

// The drift rates (Hz per period) a candidate's frame is tried at, in turn.
// A drift that gains clearly is taken out at once. Noise can raise the sync
// tones' power under a drift a weak signal does not have, and hide one it
// has: the last chance also tries the frame as it came, or the drift that
// gained less (FT8 at -21 dB drifting 4 Hz per period, 300 signals: 187
// decoded instead of 165; without drift, 189 at -21.5 dB instead of 188);
// before either, the drift that the whole frame measures; after them, at
// the refined start alone, every other rate, as a few hertz of drift hardly
// change the frame's power but turn the phase that the soft decisions over
// several symbols need (360 signals at -21 to -22 dB drifting 4 Hz per
// period: 168 decoded, 154 with the rates measured alone, 140 with the sync
// tones' alone; 191 with the true drift; without drift 215 and 214; in
// moderate fading at -18 to -20 dB, 96 of 180 instead of 90).
struct DriftTrials {
    std::vector<double> rates;
    std::size_t measured = 0;  // the first rates, which are measured: tried beside the refined start too
    double first_pass = 0.0;   // the rate tried before the last chance
};

DriftTrials drifts_to_try(const std::vector<Complex>& z, const Geometry& g, const Refinement& refined, bool last_chance)
{
    const DriftEstimate drift = last_chance || g.parameters->drift_at_once ? drift_of(z, g, refined) : DriftEstimate{};
    DriftTrials trials;
    std::vector<double>& rates = trials.rates;
    const double at_once = drift.clear ? drift.rate : 0.0;
    trials.first_pass = g.parameters->drift_at_once ? at_once : 0.0;
    rates = {at_once};
    if (drift.rate != 0.0 && last_chance) rates.push_back(drift.clear ? 0.0 : drift.rate);
    const auto absent = [&](double rate) { return std::find(rates.begin(), rates.end(), rate) == rates.end(); };
    if (last_chance && g.parameters->drift_steps > 0) {
        const double measured = frame_drift_of(z, g, refined);
        if (absent(measured)) rates.insert(rates.begin(), measured);
    }
    trials.measured = rates.size();
    if (last_chance) {
        for (int k = -g.parameters->drift_steps; k <= g.parameters->drift_steps; ++k) {
            if (absent(k * g.parameters->drift_step)) rates.push_back(k * g.parameters->drift_step);
        }
    }
    return trials;
}

// A step of the grid around a refined position: baseband samples of
// start, and steps of frequency.
struct GridStep {
    int shift;
    int side;
};

// The grid's positions but its middle, nearest first.
std::vector<GridStep> grid_around(const DecoderParameters& p)
{
    std::vector<GridStep> grid;
    for (int shift = -p.grid_shift; shift <= p.grid_shift; ++shift) {
        for (int side = -p.grid_steps; side <= p.grid_steps; ++side) {
            if (shift != 0 || side != 0) grid.push_back({shift, side});
        }
    }
    std::stable_sort(grid.begin(), grid.end(), [](const GridStep& a, const GridStep& b) {
        return std::abs(a.shift) + std::abs(a.side) < std::abs(b.shift) + std::abs(b.side);
    });
    return grid;
}

// A candidate's baseband at its refined position, decoded at steps of the
// grid around it with a drift taken out; a decode is marked with the drift.
struct CandidateFrames {
    const Geometry& g;
    const Candidate& c;
    const Refinement& refined;
    FramePosition at;
    int& frames;
    std::vector<UnreadFrame>& unread;

    FrameDecoding decode_at(const std::vector<Complex>& frame, double taken_out, const GridStep& s,
                            FrameAttempt attempt, const APriori& expected)
    {
        at.begin = refined.begin + s.shift;
        at.start = refined.start + s.shift;
        at.offset = refined.offset + s.side * g.parameters->grid_step;
        ++frames;
        FrameDecoding decoding = decode_frame(frame, g, c.steady_score, at, attempt, expected);
        if (decoding.decode) decoding.decode->drift = taken_out;
        if (decoding.unread && std::none_of(unread.begin(), unread.end(), [&](const UnreadFrame& u) {
                return u.payload == decoding.unread->payload;
            })) {
            unread.push_back(*decoding.unread);
        }
        return decoding;
    }
};

// What the station expects, once for a candidate, at each rate the frame
// measures, at the refined position and where the whole frame stood out
// most (`best_steps`, by rate): the QSO's whole messages searched (around
// each position), the decode where its message holds the largest share;
// else the hypotheses.
std::optional<Decode> decode_expected(CandidateFrames& frames, const std::vector<Complex>& z,
                                      const DriftTrials& drifts, const std::vector<GridStep>& best_steps,
                                      const APriori& expected, std::vector<Complex>& steady)
{
    const Geometry& g = frames.g;
    const auto undrifted = [&](std::size_t d) -> const std::vector<Complex>& {
        if (drifts.rates[d] == 0.0) return z;
        undrift(z, g, frames.refined.begin, drifts.rates[d], steady);
        return steady;
    };
    // Each position of each rate in turn, until `tried` says it is done.
    const auto at_each_position = [&](auto tried) {
        for (std::size_t d = 0; d < drifts.measured; ++d) {
            const std::vector<Complex>& frame = undrifted(d);
            if (tried(frame, d, GridStep{0, 0})) return;
            if ((best_steps[d].shift != 0 || best_steps[d].side != 0) && tried(frame, d, best_steps[d])) return;
        }
    };
    FrameDecoding best;
    at_each_position([&](const std::vector<Complex>& frame, std::size_t d, const GridStep& s) {
        FrameDecoding attempt = frames.decode_at(frame, drifts.rates[d], s, FrameAttempt::ExpectedMessages, expected);
        if (attempt.decode && (!best.decode || attempt.share > best.share)) best = std::move(attempt);
        return false;
    });
    if (best.decode) return best.decode;
    at_each_position([&](const std::vector<Complex>& frame, std::size_t d, const GridStep& s) {
        best = frames.decode_at(frame, drifts.rates[d], s, FrameAttempt::Hypotheses, expected);
        return best.decode.has_value();
    });
    return best.decode;
}

// `grid_allowed`: whether the grid around the refined position may be
// tried; `plain`: whether the candidate is decoded by itself, before what a
// station expects (`expected`) is tried on it.
std::optional<Decode> try_candidate(const PeriodSpectrum& spectrum, const Geometry& g, const Candidate& c,
                                    InverseTransform& inverse, bool last_chance, bool grid_allowed, bool plain,
                                    const APriori& expected, int& frames, std::vector<UnreadFrame>& unread)
{
    double center = 0.0;
    const std::vector<Complex> z = baseband_of(spectrum, g, c.bin * g.spacing / 2.0, inverse, center);
    const double samples_per_baseband = static_cast<double>(g.symbol) / g.baseband_symbol;
    const auto coarse_start = static_cast<std::int64_t>(std::llround(c.frame * g.hop / samples_per_baseband));
    const Refinement refined = refine_on_strongest(z, g, refine(z, g, coarse_start));
    CandidateFrames framed{g, c, refined, FramePosition{}, frames, unread};
    framed.at.center = center;
    framed.at.offset = refined.offset;
    const DriftTrials drifts = drifts_to_try(z, g, refined, last_chance);
    std::vector<Complex> steady;  // the baseband turned back by the drift tried
    const APriori nothing_expected;
    const auto decode_at = [&](const std::vector<Complex>& frame, double taken_out, const GridStep& s,
                               FrameAttempt attempt) {
        return framed.decode_at(frame, taken_out, s, attempt, nothing_expected);
    };
    // A candidate the first pass tried, whose sync score is too low for
    // ordered statistics, gains where its mode's drift is measured at once
    // (FT8) only from the rates the first pass did not try, as a drifting
    // signal's sync tones spread over their neighbours' bins and its score
    // falls (FT8, 360 signals at -21 to -22 dB drifting 4 Hz per period: 184
    // decoded instead of 168 with such candidates from a score of 2.5, where
    // the true drift gives 191; without drift the same 215; 4% more
    // instructions in a period of one station); otherwise only from ordered
    // statistics at the first pass's rate and the refined position, where
    // its whole frame stands out (osd_frame_coherence_min), and where the
    // mode decodes in full at the grid's best position
    // (grid_best_last_chance), there too.
    const bool weak = last_chance && c.steady_score < OSD_MIN_SYNC;
    const bool refined_only = weak && !g.parameters->drift_at_once && !g.parameters->grid_best_last_chance;
    const bool neighbours = last_chance && !weak && c.steady_score >= NEIGHBOURS_MIN_SYNC;
    const std::vector<GridStep> grid = grid_around(*g.parameters);
    std::vector<GridStep> best_steps(drifts.rates.size(), GridStep{0, 0});
    for (std::size_t d = 0; plain && d < drifts.rates.size(); ++d) {
        const double taken_out = drifts.rates[d];
        if (weak && (taken_out == drifts.first_pass) == g.parameters->drift_at_once) continue;
        if (taken_out != 0.0) undrift(z, g, refined.begin, taken_out, steady);
        const std::vector<Complex>& frame = taken_out != 0.0 ? steady : z;
        // The refined position, and a sample either side of it where the
        // sync stands out at a measured rate.
        const bool beside = neighbours && d < drifts.measured;
        double frame_coherence = 0.0;
        for (const int shift : {0, -1, 1}) {
            if (shift != 0 && !beside) break;
            FrameDecoding attempt = decode_at(frame, taken_out, {shift, 0},
                                              last_chance ? FrameAttempt::LastChance : FrameAttempt::BeliefPropagation);
            if (shift == 0) frame_coherence = attempt.frame_coherence;
            if (attempt.decode) return attempt.decode;
        }
        // Then the grid around it, on the soft decisions over the whole frame
        // alone, once for each candidate and rate: on the last chance, or
        // before it for a candidate whose sync is too weak for the last
        // chance to try it again at this rate. (In a busy band, the first
        // passes' candidates between strong stations reach the coherence
        // with their tones and would try the grid in vain: a 30-station FT8
        // period cost 5.6 G instructions instead of 2.5.)
        if (!grid_allowed || refined_only || frame_coherence < g.parameters->grid_min_frame_coherence) continue;
        if (!last_chance && c.score >= OSD_MIN_SYNC) continue;
        GridStep best{0, 0};
        double best_coherence = frame_coherence;
        for (const GridStep& s : grid) {
            if (s.side == 0 && beside && std::abs(s.shift) <= 1) continue;
            FrameDecoding attempt = decode_at(frame, taken_out, s, FrameAttempt::WholeFrame);
            if (attempt.decode) return attempt.decode;
            if (attempt.frame_coherence > best_coherence) {
                best = s;
                best_coherence = attempt.frame_coherence;
            }
        }
        best_steps[d] = best;
        if (last_chance && g.parameters->grid_best_last_chance && (best.shift != 0 || best.side != 0)) {
            FrameDecoding attempt = decode_at(frame, taken_out, best, FrameAttempt::LastChance);
            if (attempt.decode) return attempt.decode;
        }
    }
    if (!last_chance || expected.empty()) return std::nullopt;
    return decode_expected(framed, z, drifts, best_steps, expected, steady);
}

// What a decoder keeps from one period to the next: its mode's geometry,
// the transforms planned for it, and its scratch.
struct DecoderState {
    explicit DecoderState(const Mode& mode)
        : g(geometry_of(mode)),
          period(static_cast<int>(g.period), dsp::TransformUse::Seldom),
          spectrogram(g.nfft),
          symbol(g.symbol),
          baseband(static_cast<int>(g.baseband)),
          bursts(BURST_BLOCK, dsp::TransformUse::Seldom),
          samples(g.period)
    {
    }

    Geometry g;
    RealTransform period;       // the whole period, for the basebands
    RealTransform spectrogram;  // the search's spectra
    RealTransform symbol;       // the noise floor's spectra
    InverseTransform baseband;  // each candidate's baseband
    RealTransform bursts;       // the floor's level, block by block
    std::vector<float> samples; // the period, as the passes subtract from it
    SubtractionScratch subtraction;
};

// Throws std::invalid_argument for calls or a budget a decode does not take.
void check_options(const DecodeOptions& options)
{
    switch (a_priori_calls_problem(options.mycall, options.dxcall)) {
    case CallsProblem::None: break;
    case CallsProblem::BadMycall:
    case CallsProblem::DxcallWithoutMycall:
        throw std::invalid_argument("mycall must be a standard call without a suffix, and given with any dxcall");
    case CallsProblem::BadDxcall: throw std::invalid_argument("dxcall must be a standard call without a suffix");
    }
    if (!is_decodable_band(options.low, options.high)) {
        throw std::invalid_argument("a decode's band must be 0 <= low < high <= 5500 Hz");
    }
    if (!(options.budget >= 0.0)) throw std::invalid_argument("a decode's budget must be 0 or more seconds");
}

// One period's passes over the decoder's samples: the candidates each
// search finds, tried and, where they decode, subtracted; the deadline,
// looked at before each candidate: once it has passed, the decode is cut
// short and the passes end there.
class PeriodPasses {
public:
    PeriodPasses(DecoderState& state, const DecodeOptions& options)
        : state_(state),
          g_(state.g),
          options_(options),
          expected_(a_priori_of(g_.mode->id, options.mycall, options.dxcall)),
          budgeted_(options.budget > 0.0),
          deadline_(budgeted_ ? now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(std::min(options.budget, 1e6)))
                              : std::chrono::steady_clock::time_point{}),
          bins_(search_bins(g_, options.high)),
          reach_((g_.levels + 2) * g_.spacing),
          last_chance_sync_(!expected_.empty() ? std::min(g_.parameters->last_chance_min_sync, A_PRIORI_MIN_SYNC)
                                               : g_.parameters->last_chance_min_sync)
    {
    }

    // Belief propagation alone while it finds signals to take out; then, on
    // what is left, once more with ordered statistics too, which is safe
    // only when strong signals no longer leave traces beside them.
    void run()
    {
        for (int pass = 1; pass <= options_.passes && !cut_short_; ++pass) {
            if (run_pass(pass, false) == 0) break;
        }
        if (!cut_short_ && options_.weak_signals) run_pass(options_.passes + 1, true);
    }

    // The decodes' SNRs against the floor of what is left (in a busy band
    // the signals cover more of the spectrum than the floor's quartile
    // allows for until they are taken out), without the echoes, by
    // frequency.
    DecodeResult finish()
    {
        const double floor = noise_variance(state_.samples, g_, options_.low, options_.high, state_.symbol);
        for (std::size_t i = 0; i < decodes_.size(); ++i) {
            decodes_[i].snr = snr_db(mean_amplitude_squared(fits_[i], floor), floor);
        }
        std::vector<bool> echoes(decodes_.size());
        for (std::size_t i = 0; i < decodes_.size(); ++i) {
            for (std::size_t j = 0; j < decodes_.size(); ++j) {
                echoes[i] = echoes[i] || (j != i && decodes_[j].payload == decodes_[i].payload &&
                                          fits_[j].amplitude_squared >= ECHO_MIN_RATIO * fits_[i].amplitude_squared);
            }
        }
        std::vector<Decode> heard;
        for (std::size_t i = 0; i < decodes_.size(); ++i) {
            if (!echoes[i]) heard.push_back(std::move(decodes_[i]));
        }
        std::sort(heard.begin(), heard.end(), [](const Decode& a, const Decode& b) { return a.frequency < b.frequency; });
        return {std::move(heard), cut_short_, frames_, std::move(unread_)};
    }

private:
    std::chrono::steady_clock::time_point now() const
    {
        return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
    }

    bool out_of_time()
    {
        cut_short_ = cut_short_ || (budgeted_ && now() >= deadline_);
        return cut_short_;
    }

    // Candidates that failed are tried again only where a subtraction has
    // changed the signal since.
    bool changed_since(const Candidate& c, int pass) const
    {
        const double f = c.bin * g_.spacing / 2.0;
        return std::any_of(subtracted_.begin(), subtracted_.end(), [&](const auto& s) {
            return s.second >= pass && std::fabs(s.first - f) < reach_;
        });
    }

    // What is left of a strong signal beside and around it can look like
    // sync, and ordered statistics would find a codeword in it.
    bool near_decoded(const Candidate& c) const
    {
        const double f = c.bin * g_.spacing / 2.0;
        return std::any_of(decodes_.begin(), decodes_.end(),
                           [&](const Decode& d) { return std::fabs(d.frequency - f) < reach_; });
    }

    bool worth_trying(const Candidate& c, bool last_chance) const
    {
        if (last_chance) return c.steady_score >= last_chance_sync_ && !near_decoded(c);
        return std::none_of(failed_.begin(), failed_.end(), [&](const auto& f) {
            return std::abs(f.first.bin - c.bin) <= 1 && std::abs(f.first.frame - c.frame) <= 2 &&
                   !changed_since(c, f.second);
        });
    }

    // The same signal found twice; the same message from another frequency
    // or time is another station's. But an expected message is from the
    // partner, who sends one a period: found again elsewhere, it is an echo
    // of the one decoded (a distortion product, as 16-bit rounding of a
    // noise-free signal makes).
    bool already_found(const Decode& decoded, const std::vector<Decode>& found) const
    {
        const auto same = [&](const Decode& d) {
            return d.payload == decoded.payload &&
                   (decoded.a_priori || (std::fabs(d.frequency - decoded.frequency) < 2.0 * g_.spacing &&
                                         std::fabs(d.dt - decoded.dt) < 4.0 * g_.mode->symbol_period));
        };
        return std::any_of(decodes_.begin(), decodes_.end(), same) || std::any_of(found.begin(), found.end(), same);
    }

    // One search and its candidates; what it decodes is subtracted. Returns
    // how many it decoded.
    std::size_t run_pass(int pass, bool osd);

    DecoderState& state_;
    const Geometry& g_;
    const DecodeOptions& options_;
    const APriori expected_;
    const APriori nothing_expected_;
    const bool budgeted_;
    const std::chrono::steady_clock::time_point deadline_;
    const int bins_;
    const double reach_;
    const float last_chance_sync_;
    bool cut_short_ = false;
    int frames_ = 0;
    std::vector<UnreadFrame> unread_;
    std::vector<Decode> decodes_;
    // Each decode's fit as its subtraction measured it: its amplitude over
    // the transmission tells a signal from its echo, and its fits symbol by
    // symbol give the SNR once every pass is done.
    std::vector<SubtractionFit> fits_;
    std::vector<std::pair<Candidate, int>> failed_;       // with the pass
    std::vector<std::pair<double, int>> subtracted_;     // frequency, pass
};

std::size_t PeriodPasses::run_pass(int pass, bool osd)
{
    const Spectrogram sg = spectrogram_of(state_.samples, g_, bins_, state_.spectrogram);
    const double noise = noise_variance(state_.samples, g_, options_.low, options_.high, state_.symbol);
    // A period whose signals stand this far over its floor comes from a
    // clean pipe, not a receiver: its floor is the signals' own rounding,
    // structured like them, and nothing is expected in it. Nor has noise
    // moved a frame there for the grid around the refined position to
    // find, while the rounding stands out as coherently as a signal (a
    // noise-free FT4 transmission took 8 s of CPU in the grid; at a low
    // level, 50 dB over its rounding, 0.35 s where a busy period takes
    // 0.18).
    const bool clean = noise <= CLEAN_INPUT_FLOOR ||
                       std::any_of(fits_.begin(), fits_.end(), [&](const SubtractionFit& fit) {
                           return snr_db(fit.amplitude_squared, noise) >= CLEAN_INPUT_SNR;
                       });
    const APriori& wanted = osd && !clean ? expected_ : nothing_expected_;
    const std::vector<Candidate> candidates =
        find_candidates(sg, g_, options_.low, options_.high, CANDIDATE_THRESHOLD,
                        osd ? g_.parameters->last_chance_candidates : g_.parameters->candidates);
    const PeriodSpectrum spectrum = spectrum_of(state_.samples, g_, state_.period);
    std::vector<Decode> found;
    for (const Candidate& c : candidates) {
        if (out_of_time()) break;
        if (!worth_trying(c, osd)) continue;
        const bool plain = !osd || c.steady_score >= g_.parameters->last_chance_min_sync;
        std::optional<Decode> decoded =
            try_candidate(spectrum, g_, c, state_.baseband, osd, !clean && options_.weak_signals, plain, wanted, frames_,
                          unread_);
        if (!decoded) {
            failed_.push_back({c, pass});
            continue;
        }
        if (already_found(*decoded, found)) continue;
        decoded->pass = pass;
        found.push_back(std::move(*decoded));
    }
    std::size_t kept = 0;
    for (Decode& d : found) {
        const SubtractionFit fit = subtract(state_.samples, g_, d, noise, state_.subtraction);
        // A signal is where it was decoded: the codeword's waveform fits
        // the samples there above what noise gives. One that it does not
        // fit (a message found in a clean pipe's rounding, as expected)
        // is not reported, and what its fit took out is noise's.
        if (fit.amplitude_squared <= fit.noise_power) continue;
        fits_.push_back(fit);
        d.frequency = fit.frequency;
        d.drift = fit.drift;
        d.first_sample = fit.first_sample;
        d.dt = dt_of(fit.first_sample);
        subtracted_.push_back({d.frequency, pass});
        decodes_.push_back(std::move(d));
        ++kept;
    }
    return kept;
}

}  // namespace

struct Decoder::State : DecoderState {
    using DecoderState::DecoderState;
    std::vector<float> resampled;  // input at another rate, brought to the receive rate
};

Decoder::Decoder(const Mode& mode) : state_(std::make_unique<State>(mode)) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

const Mode& Decoder::mode() const
{
    return *state_->g.mode;
}

DecodeResult decode_period(std::span<const float> samples, const Mode& mode, const DecodeOptions& options)
{
    return Decoder(mode).decode(samples, options);
}

DecodeResult Decoder::decode(std::span<const float> input, const DecodeOptions& options)
{
    check_options(options);
    State& state = *state_;
    const Geometry& g = state.g;
    PeriodPasses passes(state, options);
    std::vector<float>& samples = state.samples;
    std::fill(samples.begin(), samples.end(), 0.0f);
    // Samples that are not numbers, or infinite, are silence.
    std::transform(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), g.period)),
                   samples.begin(), [](float x) { return std::isfinite(x) ? x : 0.0f; });
    level_bursts(samples, g, options.low, options.high, state.bursts);
    passes.run();
    return passes.finish();
}

DecodeResult Decoder::decode(std::span<const float> input, int rate, const DecodeOptions& options)
{
    if (rate == RECEIVE_RATE) return decode(input, options);
    std::string error;
    switch (resample_to_receive_rate(input, rate, state_->resampled, error)) {
    case ResampleResult::Ok: break;
    case ResampleResult::BadRate: throw std::invalid_argument("a decoder's input rate must be 8000 to 192000 Hz");
    case ResampleResult::Failed: throw std::runtime_error("cannot resample: " + error);
    }
    return decode(state_->resampled, options);
}

}  // namespace skedtone
