// Soft decisions for the Gray-coded bits of a frame's data symbols: the
// log-likelihood ratios (positive: bit 0) that belief propagation and
// ordered statistics start from, in codeword order.
#pragma once

#include "coding/ldpc.hpp"
#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"
#include "decoder/phase_alignment.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace skedtone::decoder {

// Scales soft decisions to a standard deviation of `scale` (about their
// mean).
void normalize_llrs(std::span<float, LDPC_CODEWORD_BITS> llr, float scale);

// Per symbol from the tone amplitudes of its symbols (`amplitudes`:
// tone_count x tone_levels, symbol-major), by max-log over the symbol values
// of each bit's two halves, normalized to a standard deviation of `scale`.
void make_symbol_llrs(const Mode& mode, std::span<const float> amplitudes, float scale,
                      std::span<float, LDPC_CODEWORD_BITS> llr);

// Per symbol from the tones' powers over the noise power per tone `noise`:
// the log of the summed likelihoods of the values with the bit 0 over those
// with it 1, clamped to +-30.
void make_power_llrs(const Geometry& g, std::span<const float> power, float noise,
                     std::span<float, LDPC_CODEWORD_BITS> llr);

// Over three symbols at a time: a symbol's tone and its neighbours' add
// coherently, so the metric of a hypothesis (the tones before, here and
// after) is the magnitude of their sum, and each bit takes the best
// hypothesis of either value (max-log). A sync neighbour's tone is known.
// Normalized like make_symbol_llrs. Works where the phase holds over three
// symbols only, as in fading.
void make_triple_llrs(const Geometry& g, const AlignedFrame& frame, float scale, std::span<float, LDPC_CODEWORD_BITS> llr);

// Against what the neighbours say of the sent tone's amplitude and phase,
// which fading turns slowly: each neighbour's tones averaged, weighed by
// how likely each is the sent one (from their powers over the noise), or
// its sync tone, summed up to `window` symbols either way, the nearer the
// more (DecoderParameters::local_nearest, local_decay). A tone's metric is
// the magnitude of its sum with that reference; max-log, normalized like
// make_symbol_llrs. Where the phase holds for half a second or so (CCIR
// moderate), a reference of several symbols (local_window) stands further
// out of the noise than the two neighbours of make_triple_llrs; where it
// turns within a few symbols (1 Hz of Rayleigh fading), the adjacent
// symbols' alone (window 1) keep closer to it.
void make_local_llrs(const Geometry& g, const AlignedFrame& frame, int window, float scale,
                     std::span<float, LDPC_CODEWORD_BITS> llr);

// Over the whole frame: the sent tone's amplitude and phase measured on the
// sync symbols, and each tone's metric its amplitude's projection on them.
// Max-log, normalized like make_symbol_llrs.
void make_coherent_llrs(const Geometry& g, const AlignedFrame& frame, float scale,
                        std::span<float, LDPC_CODEWORD_BITS> llr);

// Over the whole frame, as the sequence of tones it is: the sent tone's
// amplitude and phase measured on the sync symbols against their
// templates, each symbol's tones compared with what every choice of it and
// its neighbours sends (Geometry::symbol_templates), and each symbol's
// probabilities a posteriori over the frame's whole tone sequence
// (forward-backward over the pairs of neighbouring tones). In units of
// the noise the frame's power leaves beside the signal, clamped to +-30.
// Needs the templates, which geometry_of makes for the modes that decode
// so (throws std::invalid_argument otherwise).
void make_sequence_llrs(const Geometry& g, const AlignedFrame& frame, std::span<float, LDPC_CODEWORD_BITS> llr);

}  // namespace skedtone::decoder
