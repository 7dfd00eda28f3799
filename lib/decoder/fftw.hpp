// The decoder's transforms and buffers are the DSP folder's, named here
// without their folder's prefix.
#pragma once

#include "dsp/fftw.hpp"

namespace skedtone::decoder {
using namespace skedtone::dsp;
}  // namespace skedtone::decoder
