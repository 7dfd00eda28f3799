// The channel between stations: receive periods with transmissions placed at
// their time offsets and levels, faded, drifting and recorded by a clock
// that is off as the air and the receiver make them, in white Gaussian
// noise.
#pragma once

#include "noise.hpp"
#include "period.hpp"
#include "propagation.hpp"
