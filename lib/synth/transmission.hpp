// The length of one transmission at the output sample rate, in the
// synthesizer's own arithmetic.
#pragma once

#include "../mode/mode.hpp"

namespace skedtone {

// Samples per symbol at SAMPLE_RATE: 7680 for FT8, 2304 for FT4.
int samples_per_symbol(const Mode& mode);

// The samples of one whole transmission: tones times samples per symbol,
// exactly what the renderer writes (606720 for FT8, 241920 for FT4).
int transmission_sample_count(const Mode& mode);

}  // namespace skedtone
