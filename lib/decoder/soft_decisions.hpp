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

// Over three symbols at a time, from the complex tone amplitudes `tones`
// (count x levels) of a frame starting at baseband sample `begin` with tone 0
// `offset` Hz above the band's 0 Hz. With modulation index 1 the phase of the
// sent tone, referred to absolute time, is the same in every symbol, so a
// symbol's tone and its neighbours' add coherently: the metric of a
// hypothesis (the tones before, here and after) is the magnitude of their
// sum, and each bit takes the best hypothesis of either value (max-log). A
// sync neighbour's tone is known. Normalized like make_symbol_llrs.
void make_triple_llrs(const Geometry& g, const std::vector<Complex>& tones, std::int64_t begin, double offset,
                      float scale, std::span<float, LDPC_CODEWORD_BITS> llr);

}  // namespace skedtone::decoder
