// The resampler lives in dsp/resample.hpp; this header keeps the includes
// of programs built against an earlier skedtone working.
#pragma once

#include "../dsp/resample.hpp"
