// Channel coding and tone mapping: from the 77-bit payload to the tones of
// one transmission.
#pragma once

#include "codeword.hpp"
#include "crc14.hpp"
#include "ldpc.hpp"
#include "ldpc_checks.hpp"
#include "ldpc_decode.hpp"
#include "ldpc_osd.hpp"
#include "tones.hpp"
