// The SNR a decode is reported with, in the field's convention: the
// signal's power over the noise's in 2500 Hz. The signal's power comes from
// its amplitude as fitted for subtraction; the noise's from the band's own
// floor, away from signals.
#pragma once

#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <span>

namespace skedtone::decoder {

// The noise's variance per sample at RECEIVE_RATE in `samples` (a period):
// the mean power of each bin of Hann-windowed spectra one symbol long, half
// a symbol apart, over the frames that hold any sound; then the lower
// quartile over the bins of tone 0 from `low` to `high` Hz and the tones
// above, where no more than three bins in four carry signals, corrected for
// the quartile's distance below the mean of noise alone. The window keeps a
// strong signal's spectrum from spilling over the band, as an unwindowed
// one would. 0 for silence. `transform` is of g.symbol points.
double noise_variance(std::span<const float> samples, const Geometry& g, float low, float high,
                      RealTransform& transform);

// The SNR in dB of a signal of amplitude squared `amplitude_squared` (power
// amplitude_squared / 2) in noise of `variance` per sample, white over the
// band to RECEIVE_RATE / 2; at most 99 dB, for a signal with no noise.
double snr_db(double amplitude_squared, double variance);

}  // namespace skedtone::decoder
