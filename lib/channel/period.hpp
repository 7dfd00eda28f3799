// A receive period as decoders hear it: transmissions of either mode placed
// at their time offsets and levels, in white noise, at the sample rate the
// caller chooses.
#pragma once

#include "../coding/tones.hpp"
#include "../synth/gfsk.hpp"
#include "../synth/transmission.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace skedtone {

// The amplitude of a constant-envelope signal (power amplitude² / 2) whose
// SNR is `snr_db` against white noise of standard deviation `noise_sigma`
// per sample at `rate` samples per second, whose power spreads evenly over
// rate / 2 Hz.
double signal_amplitude(double snr_db, double noise_sigma, int rate);

// The inverse: the SNR in dB of a signal of `amplitude` in that noise.
double snr_of(double amplitude, double noise_sigma, int rate);

// The sample at which a transmission with time offset `dt` seconds starts:
// (NOMINAL_START + dt) x rate, rounded to the nearest sample. Negative when
// it starts before the period.
std::int64_t first_sample(double dt, int rate);

enum class PlaceResult {
    Ok,
    BadTones,         // not the mode's number of tones
    BadRenderer,      // frequency, rate or amplitude that the renderer refuses (not finite, no samples per symbol)
    ScratchTooSmall,  // less than place_scratch_size
    OutsidePeriod,    // no sample of the transmission falls inside the period
};

// Floats of scratch memory that place_signal needs for a mode at a rate: the
// renderer's scratch and one block. 0 for a rate without samples per symbol.
std::size_t place_scratch_size(const Mode& mode, int rate);

// Adds `amplitude` times the transmission of `tones` in `mode`, rendered at
// `rate` with tone 0 at `frequency`, to `period` from sample `first` on (each
// sample as amplitude x rendered sample, in single precision, added to what
// is there). What falls before sample 0 or after the end of the period is
// cut. `period` is left untouched on any result but Ok.
PlaceResult place_signal(std::span<float> period, std::int64_t first, std::span<const std::uint8_t> tones,
                         const Mode& mode, float frequency, float amplitude, int rate, std::span<float> scratch);

// The transmission of `payload` in `mode` placed as a receiver would hear a
// station: tone 0 at `frequency` Hz, starting `dt` seconds after the nominal
// start, at `snr` dB against white noise of standard deviation
// `noise_sigma` per sample at `rate`. place_signal with the payload's tones,
// first_sample(dt, rate) and signal_amplitude(snr, noise_sigma, rate).
PlaceResult place_transmission(std::span<float> period, const Payload77& payload, const Mode& mode, double frequency,
                               double dt, double snr, double noise_sigma, int rate, std::span<float> scratch);

// A period's samples as 16-bit PCM: each sample times `gain`, clamped to
// [-1, 1], times 32767 and rounded to the nearest integer (ties away from
// zero). `out` holds at least samples.size() values; returns false, writing
// nothing, when it does not.
bool quantize_period(std::span<const float> samples, float gain, std::span<std::int16_t> out);

// The largest magnitude among the samples; 0 for none.
float peak_magnitude(std::span<const float> samples);

}  // namespace skedtone
