// Decoding one demodulated frame, and what a decode must show before it is
// accepted: soft decisions to belief propagation (or, as a last chance, to
// ordered statistics), the parity and the CRC-14, a message receivers can
// print, and the SNR it is reported with.
#pragma once

#include "coding/ldpc_osd.hpp"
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

// Whether a codeword found by ordered statistics has its tones the strongest
// (`hard`: the strongest tone of every symbol of the frame) in at least 60%
// of the data symbols, which a codeword found in noise has not.
bool tones_agree(const Mode& mode, std::span<const std::uint8_t> hard, const Codeword174& codeword);

// Whether a payload reads as a message a station sends: asked of decodes that
// rest on ordered statistics alone, which noise can bias towards anything
// the CRC lets through. Calls in their places, a signal report in the range
// that reports take, a compound call well formed, free text mostly letters
// and digits.
bool is_plausible_message(const Payload77& payload);

// Where a frame lies in a candidate's baseband.
struct FramePosition {
    std::int64_t begin = 0;  // its first baseband sample
    double offset = 0.0;     // Hz from the band's 0 Hz to tone 0
    double start = 0.0;      // the refined, fractional start in baseband samples, for the report
    double center = 0.0;     // Hz, the band's 0 Hz in the period
};

// Demodulates the frame at `at` in the baseband `z` and decodes it: belief
// propagation on each kind of soft decisions in turn and, with
// `allow_osd` and a sync score of at least OSD_MIN_SYNC, ordered
// statistics last. The decode, or nothing when no codeword is accepted.
std::optional<Decode> decode_frame(const std::vector<Complex>& z, const Geometry& g, float sync_score,
                                   const FramePosition& at, bool allow_osd);

}  // namespace skedtone::decoder
