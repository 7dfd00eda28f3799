// Raw complex baseband as SDR programs read and write it: interleaved I and
// Q, little-endian, in rtl_sdr's unsigned bytes, signed bytes (HackRF's
// hackrf_transfer), 16-bit integers or 32-bit floats. The skimmer reads
// these; the transmitter writes them.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string_view>

namespace skedtone {

enum class IqFormat { CU8, CS8, CS16, CF32 };

// "cu8", "cs8", "cs16" or "cf32".
std::optional<IqFormat> iq_format_of(std::string_view name);

// Bytes of one sample: an I and Q pair.
std::size_t iq_sample_bytes(IqFormat format);

// One sample from its iq_sample_bytes(format) bytes, each component in full
// scale: the integers over 128 or 32768 (rtl_sdr's unsigned bytes have their
// zero halfway between 127 and 128); a float that is no number, or
// infinite, is no signal (0).
std::complex<float> read_iq_sample(IqFormat format, const unsigned char* bytes);

// One sample into iq_sample_bytes(format) bytes: full scale at magnitude 1
// (127, 32767, 1.0; the unsigned bytes 127.5 either side of their zero),
// each component rounded to the nearest step and clamped there, so that it
// never wraps; a component that is no number is written as zero.
void write_iq_sample(IqFormat format, float i, float q, unsigned char* bytes);

}  // namespace skedtone
