// The numbers of the decoder for each mode: one parameter table per mode,
// and what follows from it and the mode at the receive rate.
#pragma once

#include "../mode/mode.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace skedtone::decoder {

// The time offset receivers report for a transmission whose first sample is
// `first_sample` of the period at RECEIVE_RATE: against the nominal start.
inline double dt_of(std::int64_t first_sample)
{
    return static_cast<double>(first_sample) / RECEIVE_RATE - NOMINAL_START;
}

// One value per tone of a symbol, in any mode.
template <class T>
using PerTone = std::array<T, MAX_TONE_LEVELS>;

// The soft decisions the decoder can make from a frame's tones.
enum class SoftDecisionKind {
    Symbol,    // per symbol, max-log over the tones' amplitudes
    Power,     // per symbol, from the tones' powers over the noise
    Triple,    // over three symbols at a time, coherently
    Local,     // per symbol, against the tone its neighbours' likely tones make together
    Adjacent,  // the same, against the two adjacent symbols alone
    Coherent,  // per symbol, against the sent tone's phase over the whole frame
    Sequence,  // the same, against what each symbol and its neighbours send, over the frame's tone sequence
};

// How many candidates a search keeps: at most `limit`, and at each
// frequency bin its best `times_per_bin` times (1 to 8), each more than a
// symbol from any better one.
struct CandidateLimits {
    std::size_t limit;
    int times_per_bin;
};

// What differs between the modes in the search and the decoding.
// What noise leaves in the tones a codeword does not use: the mean, over a
// frame's data symbols, of the largest share among them, and its spread
// over frames.
struct OtherTonesNoise {
    double mean;
    double spread;
};

struct DecoderParameters {
    int baseband_symbol;            // baseband samples per symbol
    int refine_steps;               // frequency steps per tone spacing in the refinement
    CandidateLimits candidates;     // tried per pass
    CandidateLimits last_chance_candidates;  // tried by the last pass
    // The soft decisions over the whole frame: Coherent, or Sequence where a
    // symbol's neighbours shape its tones enough to model them.
    SoftDecisionKind whole_frame_decisions;
    SoftDecisionKind a_priori_decisions;  // what the expected messages' hypotheses are imposed on
    // What ordered statistics start from in turn, after the whole-frame soft
    // decisions (from osd_coherent_min): what did best on simulated periods.
    std::array<SoftDecisionKind, 4> osd_decisions;
    std::size_t osd_decision_count;
    // Local soft decisions: the neighbours either way that make the
    // reference, the nearest weighing local_nearest of the symbol itself
    // and each further one local_decay of the one before.
    int local_window;
    double local_nearest;
    double local_decay;
    double dt_min, dt_max;          // the time offsets searched, s
    double drift_step;              // Hz per period between the drift rates tried; 0: none
    int drift_steps;                // tried either way
    bool drift_at_once;             // a drift that gains clearly is taken out before the last chance, and the
                                    // phase alignment searches what is left of it; if not, the rates are tried on
                                    // the last chance alone
    double coherent_min;            // the coherence (AlignedFrame) from which soft decisions over the whole frame are tried
    double osd_coherent_min;        // and from which ordered statistics start from them first
    double osd_frame_coherence_min; // ordered statistics also run where the whole frame's coherence
                                    // (AlignedFrame) reaches this, whatever the sync score; infinity: not
    float last_chance_min_sync;     // the sync score from which the last pass tries a candidate again
    int strongest_steps;            // the refinement on every symbol (refine_on_strongest): steps of frequency
    int strongest_divisions;        // either way, each the spacing over this,
    int strongest_shift;            // and baseband samples either way
    // Where belief propagation fails at the refined position and the whole
    // frame's coherence there (AlignedFrame) reaches grid_min_frame_coherence,
    // the soft decisions over the whole frame are also tried on a grid around
    // it, nearest first: grid_steps steps of grid_step Hz either way, at
    // starts up to grid_shift baseband samples either way.
    double grid_step;
    int grid_steps;
    int grid_shift;
    double grid_min_frame_coherence;
    // The whole frame stands out (its coherence counts) only where its data
    // symbols' strongest tones spread as a codeword's do (tone_unevenness
    // at most this): steady lines keep one phase as a signal does, and
    // strong carriers clipped together fill the band with their
    // intermodulation, lending frame after frame a coherence that sent 190
    // candidates of one FT4 period through the grid (4.7 times a busy
    // period's CPU; FT8's, 10 to 18 times). On frames whose coherence
    // reached 30: FT4 signals at -15 to -17.5 dB (26,877 frames, white
    // noise, moderate and poor fading) up to 35, FT8 at -18.5 to -20.5 dB
    // (1,628, white noise and moderate fading) up to 60 (two over 40);
    // clipped carriers over 40 (FT4, 95%) and over 60 (FT8, all but two).
    double frame_max_tone_unevenness;
    // Whether the last chance also decodes in full (ordered statistics, what
    // a station expects) where on that grid the whole frame stands out most,
    // and tries the grid for candidates whose sync is too weak for anything
    // but the refined position.
    bool grid_best_last_chance;
    // Measured on frames of noise simulated, each tone against its median:
    // 0.326 with a spread of 0.013 for FT8's eight tones, 0.458 and 0.017
    // for FT4's four.
    OtherTonesNoise other_tones_noise;
};

// FT8: 32 baseband samples per symbol (200 Hz), an eighth of the 6.25 Hz
// spacing, DT from -2 to +2.5 s, drifts of 2 and 4 Hz per period either way
// (4 Hz turns a tone by half a spacing over the transmission). Soft
// decisions over the whole frame decode signals whose coherence is 28 or
// more (simulated periods at -22 and -23 dB); candidates in noise reach 24
// at most (4,800 of them, 30 periods): they are tried only from 26, and
// ordered statistics try them first there (at -22 dB, 450 signals: 138
// decoded instead of 121). The sync symbols' frequency is measured again on
// every symbol an eighth of the spacing either way: in moderate fading at
// -18.5 dB, 200 of 450 signals decoded instead of 170 (white noise: the
// same), where a sixteenth, three steps and a sample either way add 7 more
// at twice the cost. Ordered statistics start next from the soft decisions
// over three symbols, which hold where fading leaves the phase a few
// symbols only (moderate fading, -18.5 dB, 300 signals: 177 decoded, 132
// from those of each symbol alone; white noise at -21.5 dB: 188 and 181).
// Then from each symbol's powers, for fading that turns the phase within a
// few symbols (Rayleigh, 2 Hz, 180 signals at each of -16, -17 and -18 dB:
// 166, 136 and 80 decoded, 158, 107 and 46 without), and last from the
// local soft decisions over three symbols either way, for fading that
// keeps it about half a second (CCIR moderate at -18, -19 and -20 dB: 157,
// 107 and 46 with both, 143, 93 and 34 with the powers alone, 138, 93 and
// 33 with neither). White noise loses nothing (-21, -21.5 and -22 dB: 162,
// 141 and 89 of 180, 162, 135 and 86 without), at no measurable cost:
// noise seldom reaches ordered statistics. Last, the local soft decisions
// against the adjacent symbols alone, for fading that turns the phase
// within a few (300 signals: Rayleigh, 1 Hz, at -19 and -19.5 dB, 155 and
// 85 decoded, 142 and 77 without; CCIR poor at -19.5 dB 87, 74 without;
// moderate 135, 129 without; white noise at -21.5 dB 228 either way; 1 to
// 2% more CPU).
// The last pass tries candidates again from a sync score of 2.5, for the
// drift rates the first pass did not try (see try_candidate). Noise at -21.5
// dB places a frame's sync a hertz or two and a sample or two off, where its
// soft decisions over the whole frame fail; where the whole frame's
// coherence reaches 40 (frames of noise at a refined position: 32 at most in
// 1,000) they are tried on a grid of a hertz and a sample out to two either
// way (180 signals at each of -21, -21.5 and -22 dB: 162, 135 and 86
// decoded, 153, 128 and 74 without; the same CPU, as noise seldom opens it).
inline constexpr DecoderParameters FT8_DECODER = {
    .baseband_symbol = 32, .refine_steps = 8, .candidates = {160, 2}, .last_chance_candidates = {160, 2},
    .whole_frame_decisions = SoftDecisionKind::Coherent, .a_priori_decisions = SoftDecisionKind::Symbol,
    .osd_decisions = {SoftDecisionKind::Triple, SoftDecisionKind::Power, SoftDecisionKind::Local,
                      SoftDecisionKind::Adjacent},
    .osd_decision_count = 4, .local_window = 3, .local_nearest = 2.0 / 3.0, .local_decay = 0.7, .dt_min = -2.0,
    .dt_max = 2.5, .drift_step = 2.0, .drift_steps = 2, .drift_at_once = true, .coherent_min = 26.0,
    .osd_coherent_min = 26.0,
    .osd_frame_coherence_min = std::numeric_limits<double>::infinity(), .last_chance_min_sync = 2.5f,
    .strongest_steps = 1, .strongest_divisions = 8, .strongest_shift = 0, .grid_step = 1.0, .grid_steps = 2,
    .grid_shift = 2, .grid_min_frame_coherence = 40.0, .frame_max_tone_unevenness = 80.0,
    .grid_best_last_chance = false,
    .other_tones_noise = {0.3259, 0.0131}};
// FT4: 16 samples per symbol (333 Hz), a sixteenth of the 20.8 Hz spacing,
// DT from -1 to +2 s: wherever stations' clocks put it in the 7.5 s period.
// In its 5 s, 4 Hz per period moves a tone by an eighth of a spacing, too
// little to measure a drift, nor worth searching on the phase alignment
// (white noise loses by it), but the last chance tries the frame turned
// back by 2 and 4 Hz per period either way, as fading turns the phase much
// as a drift would (moderate fading at -14 to -16 dB, 180 signals: 106
// decoded instead of 97; poor, 88 instead of 76; white noise the same, at
// the same cost). Its 16 sync symbols over 5 s tell a coherent signal from
// noise less clearly (decodes from a coherence of 9, noise up to 23): soft
// decisions over the whole frame are always tried, and ordered statistics
// start from them first. They are made over the tone sequence (Sequence):
// with a bandwidth-time product of 1, a symbol's neighbours pull its
// frequency at both ends (120 signals at each of -17, -17.5, -18 and
// -18.5 dB: 105, 89, 53 and 29 decoded; 104, 88, 47, 26 against the sent
// tone alone; 103, 90, 48, 26 with ordered statistics from the per-symbol
// coherent soft decisions; 100, 85, 41, 24 with those and none from them,
// as before). The expected messages' hypotheses are imposed on them too
// (messages to the station, 60 signals at each of -19, -20 and -21 dB: 31,
// 21 and 1 decoded, 27, 15 and 0 from those of each symbol alone). Half
// the signals at -18 dB have a sync score below the 3.0 that ordered
// statistics need, but the whole frame's coherence tells them from noise
// by far (95% of frames at -18 dB reach 60, frames of noise at the refined
// position stay below 20): ordered statistics also run from a coherence
// of 40, and the last pass tries candidates again from a score of 2.0,
// those below 3.0 at the first pass's rate and refined position alone
// (180 signals at each of -17.5, -17.75, -18 and -18.25 dB: 128, 114, 69,
// 67 decoded, 121, 105, 63, 60 without; a fifth more CPU). Its few sync
// symbols place a weak frame a few hertz and samples off, more than its
// soft decisions bear: its position is measured again on every symbol
// (seven steps of a sixteenth of the spacing and three starts), and the
// soft decisions over the whole frame are tried on a grid around it too
// (FT4 at -17.5 dB, 300 signals: 108 decoded before, 162 with both, 164
// with every kind of soft decisions on the grid at twice the cost; in
// moderate fading at -15 dB, 138 before and 155 with both). The grid spans
// a hertz and a sample out to four either way (180 signals at each of
// -17.5, -18 and -18.5 dB: 133, 97 and 58 decoded; 130, 89 and 56 with 2 Hz
// and a sample out to one), where the whole frame's coherence reaches 30
// (frames of noise at a refined position: 24 at most in 1,000), which
// takes most of the candidates of noise off it: FT4 costs 0.2 s of CPU a
// period where it cost 0.5. After the whole frame's and the three
// symbols' soft decisions, ordered statistics start from the local ones,
// over six symbols either way (a third of a second; each symbol's powers
// add nothing here): CCIR moderate fading at -14, -15 and -16 dB, 180
// signals: 163, 140 and 91 decoded, 149, 116 and 53 without; Rayleigh, 1
// Hz: 156, 129 and 71 where 140, 104 and 42; white noise at -17.5, -18 and
// -18.5 dB: 139, 99 and 61 where 133, 97 and 58. At -18 dB the signals that
// fail lose most where their sync places them: the last pass decodes in
// full, ordered statistics too, where on the grid the whole frame stands
// out most, also for candidates whose sync is too weak for anything else;
// and as a tenth of those signals had no candidate, their sync a little
// below noise's best two times at their frequency, the last pass keeps four
// times a bin and 250 candidates (white noise, 180 signals at each of -17,
// -18 and -19 dB: 166, 99 and 25 decoded, 159, 84 and 18 before; 160, 93
// and 22 with the grid's best position alone; a third more CPU).
inline constexpr DecoderParameters FT4_DECODER = {
    .baseband_symbol = 16, .refine_steps = 16, .candidates = {120, 2}, .last_chance_candidates = {250, 4},
    .whole_frame_decisions = SoftDecisionKind::Sequence, .a_priori_decisions = SoftDecisionKind::Sequence,
    .osd_decisions = {SoftDecisionKind::Triple, SoftDecisionKind::Local}, .osd_decision_count = 2,
    .local_window = 6, .local_nearest = 2.0 / 3.0, .local_decay = 0.8, .dt_min = -1.0, .dt_max = 2.0,
    .drift_step = 2.0, .drift_steps = 2, .drift_at_once = false, .coherent_min = 0.0, .osd_coherent_min = 0.0,
    .osd_frame_coherence_min = 40.0,
    .last_chance_min_sync = 2.0f, .strongest_steps = 3, .strongest_divisions = 16, .strongest_shift = 1,
    .grid_step = 1.0, .grid_steps = 4, .grid_shift = 4, .grid_min_frame_coherence = 30.0,
    .frame_max_tone_unevenness = 40.0, .grid_best_last_chance = true,
    .other_tones_noise = {0.4582, 0.0174}};

constexpr const DecoderParameters& decoder_parameters(ModeId mode)
{
    return mode == ModeId::FT4 ? FT4_DECODER : FT8_DECODER;
}

// The mode and its parameters at RECEIVE_RATE.
struct Geometry {
    const Mode* mode;
    const DecoderParameters* parameters;
    int symbol;              // S, samples per symbol
    double spacing;          // Hz between tones
    int levels;              // tones
    int count;               // symbols per frame
    int bits;                // codeword bits per data symbol
    std::size_t period;      // samples of a receive period
    int hop;                 // spectrogram step, a quarter symbol
    int nfft;                // spectrogram transform, two symbols: bins half a tone apart
    int baseband_symbol;     // samples per symbol in the baseband
    double baseband_rate;    // its sample rate
    std::size_t baseband;    // its samples over the period
    std::vector<int> sync_positions;
    std::vector<int> sync_tones;
    // What a symbol's tone amplitudes hold when it sends tone b between
    // tones a and c, of unit amplitude and the phase a steady tone b would
    // have: [((a x levels + b) x levels + c) x levels + tone]. The frequency
    // moves between tones along the Gaussian pulse, which spans a symbol
    // either side, so that part of each symbol's power lies in its
    // neighbours' tones and its own turns with them.
    std::vector<std::complex<float>> symbol_templates;
};

Geometry geometry_of(const Mode& mode);

}  // namespace skedtone::decoder
