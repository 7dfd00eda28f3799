// Decoding one demodulated frame, and what a decode must show before it is
// accepted: soft decisions to belief propagation (or, as a last chance, to
// ordered statistics), the parity and the CRC-14, a message receivers can
// print, and the SNR it is reported with.
#pragma once

#include "coding/ldpc_osd.hpp"
#include "decoder/a_priori.hpp"
#include "decoder/decoder.hpp"
#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace skedtone::decoder {

// Ordered statistics find a codeword near any soft decisions, noise's
// included: only a candidate whose sync score reaches this is given them.
inline constexpr float OSD_MIN_SYNC = 3.0f;

// Whether ordered statistics found the codeword that the soft decisions
// point at, not one that passed the CRC by chance: it is the closest to them
// of every codeword tried, by a clear margin, and close enough. Noise
// passes with a probability below 2^-14 a frame.
bool osd_is_evidence(const OsdDecoding& osd);

// Whether a decode that ordered statistics found, with `payload` (whose CRC
// and message passed), is taken: its codeword is evidence, and its message
// is one a station sends (is_plausible_message).
bool ordered_statistics_accepted(const OsdDecoding& osd, const Payload77& payload);

// The share of its symbol's power that each tone holds (count x levels),
// every tone's power first divided by its median over the frame, so that a
// steady carrier on one tone weighs no more there than noise. In noise,
// whatever its level, a tone's share is 1 / levels on average.
// `power`: count x levels tone powers, as demodulated.
std::vector<double> tone_shares(const Geometry& g, std::span<const float> power);

// The mean, over the data symbols, of the largest share among the tones
// the codeword does not use.
double other_tones_share(const Geometry& g, std::span<const double> shares, const Codeword174& codeword);

// The mean share, over the data symbols, that the codeword's tones hold.
double tone_share(const Geometry& g, std::span<const double> shares, const Codeword174& codeword);

// Whether the tones a codeword does not use hold what noise would
// (DecoderParameters::other_tones_noise), within A_PRIORI_MAX_OTHER_SIGMAS: another mode's signal, speech, or the
// leftovers of digital silence put their power in them; a weak signal of
// the mode takes from them.
bool only_noise_besides(const Geometry& g, std::span<const double> shares, const Codeword174& codeword);

// Whether a codeword that belief propagation completed under a hypothesis
// stands out of the noise: its tones' share A_PRIORI_MIN_SHARE_SIGMAS over
// noise's (a frame of noise can be fitted where the unknown bits are free),
// and only noise besides.
bool hypothesis_stands_out(const Geometry& g, std::span<const double> shares, const Codeword174& codeword);

// Whether a payload reads as a message a station sends: asked of decodes that
// rest on ordered statistics alone, which noise can bias towards anything
// the CRC lets through. Calls in their places, a signal report in the range
// that reports take, a compound call well formed, free text mostly letters
// and digits.
bool is_plausible_message(const Payload77& payload);

// A frame whose median tone power lies below this share of its strongest
// holds no noise: digital silence, or a clean pipe's rounding. Nothing weak
// is to be found there, and no measure taken against the frame's noise
// (its coherence, the tones' shares) means what it means in noise, where
// the strongest of a frame's tones lies about 10 dB over the median (60 dB
// over it would take a signal 60 dB over the noise).
inline constexpr float NOISE_MIN_FLOOR = 1e-6f;

// A frame stands out as a whole (FrameDecoding::frame_coherence) only where
// its terms keep one phase (AlignedFrame::frame_consistency): a strong
// sound of another kind lends any frame laid over it a coherence that
// grows with its strength alone. FT8 stations read as FT4 gave frames of
// coherence 30 to 60, where the grid and ordered statistics open, a
// consistency of 0.01 to 0.13 (median 0.04); FT4 signals at -19.5 dB,
// 0.10 at least at coherence 25 to 30, 0.125 at its 1st percentile from
// 30 to 40. At this value FT4 reading a busy FT8 period costs 0.26 s of
// CPU a period instead of 0.64 (a busy FT4 period: 0.28), with the same
// decodes in white noise and in fading.
inline constexpr double FRAME_MIN_CONSISTENCY = 0.07;

// Where a frame lies in a candidate's baseband.
struct FramePosition {
    std::int64_t begin = 0;  // its first baseband sample
    double offset = 0.0;     // Hz from the band's 0 Hz to tone 0
    double start = 0.0;      // the refined, fractional start in baseband samples, for the report
    double center = 0.0;     // Hz, the band's 0 Hz in the period
};

// What a station expects is tried on candidates from this sync score up.
inline constexpr float A_PRIORI_MIN_SYNC = 2.0f;

// The evidence for a decode that rests on expected messages, in standard
// deviations of noise's tone share over the data symbols (the share of a
// codeword that has nothing to do with the frame: 1 / levels on average).
// A codeword that belief propagation completed under a hypothesis must
// reach A_PRIORI_MIN_SHARE_SIGMAS, besides its parity and CRC-14. The best
// of the searched whole messages, which no CRC checks, must reach
// SEARCH_MIN_SHARE_SIGMAS and lead the next by SEARCH_MIN_MARGIN_SIGMAS:
// measured on noise, the best of 169 messages at 25 positions around a
// candidate lies at a median of 3.2, its 99.9th percentile at 5.6 and its
// highest at 6.4 in 25,000 FT8 candidates (FT4: 3.0, 5.2, 5.7 in 21,600),
// where expected messages at -24 dB (FT8) lie at 7 to 13. The search looks
// SEARCH_STEPS eighths of a tone and of a symbol either way.
// The best message's symbols that all messages share (the calls') must
// also reach SEARCH_MIN_COMMON_SIGMAS on their own: the choice of the best
// does not bias them, and without the calls in the air (another mode, a
// sweep, speech) they hold noise's share. A priori decoding is not tried on
// a frame that holds no noise (NOISE_MIN_FLOOR).
inline constexpr double A_PRIORI_MIN_SHARE_SIGMAS = 6.0;
inline constexpr double SEARCH_MIN_SHARE_SIGMAS = 8.0;
inline constexpr double SEARCH_MIN_MARGIN_SIGMAS = 1.5;
inline constexpr double SEARCH_MIN_COMMON_SIGMAS = 4.0;
// And the tones an a priori decode does not use may hold no more than noise
// does, within this many standard deviations (see only_noise_besides).
inline constexpr double A_PRIORI_MAX_OTHER_SIGMAS = 4.0;
inline constexpr int SEARCH_STEPS = 2;
// The first positions are every other step (nine of them): finer steps
// around the best find the same messages (FT8 with all 25 first: the same
// 327 of 600 signals at -24 dB; FT4, 332 of 600 at -19.5 dB) at 70% of
// the search's cost on noise.
inline constexpr int SEARCH_COARSE_STRIDE = 2;
// The finer steps gain a searched message at most 1.4 sigmas (FT8, 341
// searches that reached SEARCH_MIN_SHARE_SIGMAS, none from below 7.1) and
// are taken only from this: 99% of the searches around candidates, nearly
// all of them noise, end below it.
inline constexpr double SEARCH_REFINE_MIN_SIGMAS = 6.0;
// Noise's share of a frame's data symbols: 1 / levels on average, and its
// spread over them (each symbol's share of exponential powers is
// Beta(1, levels - 1)).
struct NoiseShare {
    double mean;
    double sigma;
    double data;  // the data symbols
};
NoiseShare noise_share_of(const Geometry& g);

// Whether the best of the searched messages stands out as no frame of
// noise lets one: its share SEARCH_MIN_SHARE_SIGMAS over noise's, ahead of
// the next by SEARCH_MIN_MARGIN_SIGMAS, and its common symbols (the calls')
// SEARCH_MIN_COMMON_SIGMAS over noise's on their own.
bool search_stands_out(const Geometry& g, const MessageSearch& best);

// The statistics above hold for noise throughout the frame: not where a
// symbol within the period holds less than A_PRIORI_MIN_SYMBOL_POWER of the
// median symbol's power (the input ends or falls silent within the frame,
// as an FT4 period read as FT8 does; noise's sum over a symbol's tones
// falls that low less than once in 10^7 symbols).
inline constexpr float A_PRIORI_MIN_SYMBOL_POWER = 0.01f;

// How far the decoding of a frame goes.
enum class FrameAttempt {
    WholeFrame,         // belief propagation on the soft decisions over the whole frame alone
    BeliefPropagation,  // on each kind of soft decisions in turn
    LastChance,         // and then ordered statistics
    ExpectedMessages,   // the QSO's whole messages searched, alone
    Hypotheses,         // belief propagation under each hypothesis of what a station expects, alone
};

// What decoding a frame found, and how far its whole frame stood out of
// noise where it was tried.
struct FrameDecoding {
    std::optional<Decode> decode;   // nothing when no codeword is accepted
    double frame_coherence = 0.0;   // AlignedFrame::frame_coherence at the position tried; 0 where
                                    // the frame holds no noise (NOISE_MIN_FLOOR) or wanders in
                                    // phase (FRAME_MIN_CONSISTENCY)
    double share = 0.0;             // a decode's share of the data symbols' power (ExpectedMessages)
    std::optional<UnreadFrame> unread;  // no decode, but belief propagation gave a frame of a type not read
};

// Demodulates the frame at `at` in the baseband `z` and decodes it: belief
// propagation on each kind of soft decisions in turn and, as a last chance,
// ordered statistics when the sync score reaches OSD_MIN_SYNC; or what a
// station expects (`expected`) alone: its whole messages searched
// (ExpectedMessages), or belief propagation under each hypothesis in turn
// (Hypotheses).
FrameDecoding decode_frame(const std::vector<Complex>& z, const Geometry& g, float sync_score, const FramePosition& at,
                           FrameAttempt attempt, const APriori& expected);

}  // namespace skedtone::decoder
