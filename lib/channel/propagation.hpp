// What the air and the receiver do to a signal on its way: Watterson's model
// of an ionospheric channel (one or two paths, each fading as a complex
// Gaussian process with a Gaussian Doppler spectrum, the second delayed),
// a linear drift of the frequency, and a receiver whose sample clock is off.
#pragma once

#include "noise.hpp"
#include "period.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace skedtone {

struct Propagation {
    int paths = 0;                // 0: a steady signal; 1 or 2 Rayleigh-fading paths of equal mean power
    double doppler_spread = 0.0;  // Hz, each path's Doppler spectrum: a Gaussian two standard deviations wide
    double delay = 0.0;           // s, the second path after the first
    double drift = 0.0;           // Hz over a receive period, linear, through the middle of the transmission
};

// The CCIR channels: "good" (two paths, 0.5 ms, 0.1 Hz), "moderate" (1 ms,
// 0.5 Hz), "poor" (2 ms, 1 Hz) and "flutter" (0.5 ms, 10 Hz); and
// "rayleigh:HZ", one path of that spread (0 < HZ <= 50). Nothing for any
// other text.
std::optional<Propagation> propagation_preset(std::string_view name);

// The seed of the fading of signal `index` in a period whose noise has
// `seed`: its own stream, so that fading changes nothing of the noise.
std::uint64_t fading_seed(std::uint64_t seed, std::size_t index);

// place_signal through `propagation`: the transmission of `tones` rendered
// in phase and in quadrature, each path's complex gain applied to them (the
// second path `delay` later), the drift's phase turning them, all scaled so
// that the signal's mean power over the transmission is what `amplitude`
// gives a steady one (its SNR is the mean over the transmission). The
// fading is drawn from `fading`. A steady signal without drift is
// place_signal's, sample for sample.
PlaceResult place_propagated_signal(std::span<float> period, std::int64_t first, std::span<const std::uint8_t> tones,
                                    const Mode& mode, float frequency, float amplitude, int rate,
                                    const Propagation& propagation, NoiseSource& fading);

// What a receiver whose sample clock runs `ppm` parts per million slow
// records of `air` (sampled at the true rate): every time stretched by 1 +
// ppm / 1e6 in its samples, so frequencies read that much low and
// transmissions last that much longer (negative: a fast clock).
// out[n] = air(n / (1 + ppm / 1e6)), interpolated with a windowed sinc of 32
// taps; `out` and `air` may differ in size.
void record_with_clock_error(std::span<const float> air, double ppm, std::span<float> out);

}  // namespace skedtone
