// A decode as receivers log it, one line: the period's time HHMMSS, the SNR
// in dB, the DT to a tenth of a second, the frequency of tone 0 in Hz, the
// mode's mark and the message, "(a priori)" after it where part of it was
// taken as known. skedtone-decode prints it; the Python package gives it.
#pragma once

#include "decoder/decoder.hpp"
#include "periods/periods.hpp"

#include <string>

namespace skedtone {

// `text` is the message as shown (with hashed calls heard in full filled in).
std::string decode_line(UtcMicros period, const Decode& decode, const char* text, const Mode& mode);

}  // namespace skedtone
