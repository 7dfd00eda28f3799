// Channel coding and tone mapping: from the 77-bit payload to the tones of
// one transmission.
#pragma once

#include "codeword.hpp"
#include "crc14.hpp"
#include "ldpc.hpp"
#include "tones.hpp"
