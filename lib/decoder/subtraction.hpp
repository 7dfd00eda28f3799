// Taking a decoded signal out of the period, so that weaker signals beneath
// come through in the next pass.
#pragma once

#include "decoder/decoder.hpp"
#include "decoder/geometry.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace skedtone::decoder {

// Renders a decoded signal again with the encoder's synthesizer and takes it
// out of the samples: its amplitude and phase fitted by least squares over
// the whole transmission, or, for a signal strong enough against noise of
// `noise_variance` per sample, over overlapping windows as short as the
// noise allows, so that a slow fade or a small error of frequency is
// followed. For a signal fitted over long windows the frequency and start
// are measured once more first, where the whole transmission fits best.
struct SubtractionFit {
    double amplitude_squared;   // over the transmission, less what the noise adds to the fits
    // From fits symbol by symbol, which follow a fading phase: the mean of
    // their amplitudes squared, and what noise of unit variance per sample
    // adds to it (see mean_amplitude_squared).
    double symbol_power;
    double symbol_noise;
    double frequency;           // Hz, tone 0, as the subtraction found it
    std::int64_t first_sample;  // the start, as the subtraction found it
    double drift;               // Hz per period, as the subtraction found it
    double noise_power;         // what noise adds to a fit over the whole transmission, as amplitude
                                // squared: where there is noise alone, amplitude_squared exceeds it
                                // about one time in e²
};
// The working memory of `subtract`, a transmission's length several times
// over: kept by the decoder from one subtraction to the next, so that each
// does not map and fault in megabytes afresh.
struct SubtractionScratch {
    std::vector<float> in_phase, quadrature, renderer;
    std::vector<float> kept_in_phase, kept_quadrature;  // a rendering to go back to
    std::vector<float> window;  // the weights of a window's fit
};

// The signal's mean power over its transmission, as amplitude squared, from
// the fits symbol by symbol less what noise of `noise_variance` per sample
// adds to them: for its report, where a fading phase leaves the fit over the
// transmission below it.
double mean_amplitude_squared(const SubtractionFit& fit, double noise_variance);

SubtractionFit subtract(std::span<float> samples, const Geometry& g, const Decode& decode, double noise_variance,
                        SubtractionScratch& scratch);

}  // namespace skedtone::decoder
