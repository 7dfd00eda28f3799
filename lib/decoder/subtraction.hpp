// Taking a decoded signal out of the period, so that weaker signals beneath
// come through in the next pass.
#pragma once

#include "decoder/decoder.hpp"
#include "decoder/geometry.hpp"

#include <span>

namespace skedtone::decoder {

// Renders a decoded signal again with the encoder's synthesizer and takes it
// out of the samples: its amplitude and phase fitted by least squares over
// windows of two symbols, overlapping by one with triangular weights, so
// that a small error of frequency or a slow fade is followed. Returns the
// signal's amplitude squared over the transmission, as those fits measure
// it, less what noise of `noise_variance` per sample adds to them.
double subtract(std::span<float> samples, const Geometry& g, const Decode& decode, double noise_variance);

}  // namespace skedtone::decoder
