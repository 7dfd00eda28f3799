// Soft decisions for the Gray-coded bits of a frame's data symbols: the
// log-likelihood ratios (positive: bit 0) that belief propagation and
// ordered statistics start from, in codeword order.
#pragma once

#include "coding/ldpc.hpp"
#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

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

// A frame's tones with the sent tone's phase made the same in every symbol.
// With modulation index 1 it is, once the phase that tone 0's frequency
// accrues from symbol to symbol is taken out, but for two terms the sync
// symbols measure: the frame's start lies between baseband samples, which
// turns the phase with the tone number; and its frequency is known only to
// a fraction of the spacing, which turns it from symbol to symbol (half a
// hertz turns an FT8 tone by a quarter of a cycle over three symbols; a
// tenth puts its Costas arrays, 36 symbols apart, half a cycle out of
// step); in FT8, what the candidate's drift search left over bends it too.
// Only the sync tones summed coherently over the whole frame measure the
// frequency and the drift that finely.
struct AlignedFrame {
    std::vector<Complex> tones;  // count x levels, turned back by both
    // The noise's mean power per tone: most tones carry none of the
    // signal, and an exponential distribution's mean lies above its median
    // by 1 / ln 2.
    double noise = 0.0;
    // The power of the sync tones' coherent sum over what noise gives it
    // on average: about 1 to 6 in noise; a signal that keeps its phase
    // through the frame adds its sync symbols' SNR times their number.
    double coherence = 0.0;
    // The same over the whole frame: the sync tones and every data symbol's
    // strongest tone, summed coherently, over what noise gives such a sum.
    double frame_coherence = 0.0;
    // That sum's power over what it would be if every term kept one phase:
    // 1 for a coherent signal, about 1 / count for any sound whose phase
    // wanders, however strong (FT8 read as FT4).
    double frame_consistency = 0.0;
};

// `tones`: count x levels complex tone amplitudes, as demodulated with tone
// 0 `offset` Hz above the band's 0 Hz.
AlignedFrame align_phases(const Geometry& g, const std::vector<Complex>& tones, double offset);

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
// its sync tone, summed up to DecoderParameters::local_window symbols
// either way, the nearer the more (local_nearest, local_decay). A tone's
// metric is the magnitude of its sum with that reference; max-log,
// normalized like make_symbol_llrs. Where the phase holds for half a
// second or so (CCIR moderate), a reference of several symbols stands
// further out of the noise than the two neighbours of make_triple_llrs.
void make_local_llrs(const Geometry& g, const AlignedFrame& frame, float scale, std::span<float, LDPC_CODEWORD_BITS> llr);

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
