// The channel between stations: receive periods with transmissions placed at
// their time offsets and levels, in white Gaussian noise.
#pragma once

#include "noise.hpp"
#include "period.hpp"
