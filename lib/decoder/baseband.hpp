// From the period to one signal's tones: the period's spectrum, the narrow
// complex baseband around a candidate, its time and frequency refined on the
// sync symbols, and the tone amplitudes of every symbol.
#pragma once

#include "decoder/fftw.hpp"
#include "decoder/geometry.hpp"

#include <cstddef>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace skedtone::decoder {

// a b, written out as std::complex computes it for finite values, so that
// the compiler need not check each product for infinities.
inline std::complex<double> times(std::complex<double> a, std::complex<double> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The vertex of the parabola through three equally spaced values, as an
// offset from the middle one in steps (within half a step); 0 when they
// bend the wrong way.
double parabola_peak(double left, double middle, double right);

// The whole period's spectrum, from which each candidate's narrow baseband
// is cut.
// It lives in the transform's output until the transform runs again.
struct PeriodSpectrum {
    std::size_t size = 0;
    const fftwf_complex* bins = nullptr;
};

// `transform` is of g.period points.
PeriodSpectrum spectrum_of(std::span<const float> samples, const Geometry& g, RealTransform& transform);

// The complex baseband of the band around one signal: the bin nearest to
// `center` at 0 Hz (its frequency goes to `actual`), sampled at the
// geometry's baseband rate from the period's start. `transform` is of
// g.baseband points.
std::vector<Complex> baseband_of(const PeriodSpectrum& spectrum, const Geometry& g, double center,
                                 InverseTransform& transform, double& actual);

// The phase rotors that take each tone, `offset` Hz above the band's 0 Hz,
// to 0 Hz over one symbol: levels x baseband_symbol.
void tone_rotors(const Geometry& g, double offset, std::vector<Complex>& rotors);

// The amplitude of `tone` over the symbol that starts at baseband sample
// `start`; samples outside the baseband count as silence.
Complex tone_of_symbol(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, int tone,
                       const std::vector<Complex>& rotors);

// The summed power of the sync tones of a frame starting at `start`.
double sync_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t start,
                  const std::vector<Complex>& rotors);

// Tone amplitudes of every symbol of a frame starting at baseband sample
// `start`, with tone 0 `offset` Hz above the band's 0 Hz: count x levels.
std::vector<Complex> demodulate(const std::vector<Complex>& z, const Geometry& g, std::int64_t start, double offset);

// The baseband `z` of a frame that starts at baseband sample `begin`, its
// frequency turned back by a drift of `drift` Hz per period about the
// transmission's middle, into `turned`.
void undrift(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double drift,
             std::vector<Complex>& turned);

// The power of the sync tones and of every data symbol's strongest tone
// once the frame is turned back by a drift of `drift` Hz per period (as
// undrift does, into `scratch`), tone 0 `offset` Hz above the band's 0 Hz
// at the transmission's middle.
double drifted_strongest_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double offset,
                               double drift, std::vector<Complex>& scratch);

// sync_power of a frame whose frequency drifts by `drift` Hz per period
// about the transmission's middle, tone 0 `offset` Hz above the band's 0 Hz
// there.
double drifted_sync_power(const std::vector<Complex>& z, const Geometry& g, std::int64_t begin, double offset,
                          double drift);

// A candidate's time and frequency refined on its sync symbols.
struct Refinement {
    std::int64_t begin = 0;  // the frame's first baseband sample
    double offset = 0.0;     // Hz from the band's 0 Hz to tone 0
    double start = 0.0;      // the fractional start, in baseband samples, for the report
};

// A grid of one baseband sample and the mode's frequency step around
// `coarse_start` and the band's centre, coarse then fine, then a parabola
// through the best in each direction.
Refinement refine(const std::vector<Complex>& z, const Geometry& g, std::int64_t coarse_start);

// The refinement again on every symbol, before a frame is decoded: the
// position, among the mode's steps of frequency and start around `from`,
// where the sync tones and each data symbol's strongest tone hold the most
// power. The sync symbols alone, a fifth of the frame or less, place a weak
// or fading signal less well.
Refinement refine_on_strongest(const std::vector<Complex>& z, const Geometry& g, const Refinement& from);

// The refinement again once a frame is decoded, on the power of its known
// tones in every symbol rather than the sync symbols alone: first the best
// start and offset within an eighth of a symbol and a quarter of the tone
// spacing either way (sixteenths of it), then the offset by a parabola
// through steps of an eighth of the spacing (twice), then of a 32nd and a
// 128th; the start by one through a baseband sample either side.
Refinement refine_on_tones(const std::vector<Complex>& z, const Geometry& g, const Refinement& from,
                           std::span<const std::uint8_t> tones);

}  // namespace skedtone::decoder
