// Channel coding and tone mapping: from the 77-bit payload to the tones of
// one transmission.
#pragma once

#include "coding/crc14.hpp"
#include "coding/ldpc.hpp"
#include "coding/tones.hpp"
