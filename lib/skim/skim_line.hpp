// A segment's decode as a skimmer logs it, one line: the date and the
// period's time, the SNR in dB, the DT to a tenth of a second, the radio
// frequency of tone 0 in Hz, the mode's mark and the message, "(a priori)"
// after it where part of it was taken as known:
//   2026-12-18 143100 -12 +0.3 14075512 ~ CQ Q1ABC FN42
#pragma once

#include "decoder/decoder.hpp"
#include "periods/periods.hpp"
#include "bands/bands.hpp"

#include <string>

namespace skedtone {

// `text` is the message as shown (with hashed calls heard in full filled in).
std::string skim_line(UtcMicros period, const Dial& dial, const Decode& decode, const char* text);

}  // namespace skedtone
