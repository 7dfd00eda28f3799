// The band and dial table lives in bands/bands.hpp; this header keeps the
// includes of programs built against an earlier skedtone working.
#pragma once

#include "../bands/bands.hpp"
