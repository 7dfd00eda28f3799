// The systematic LDPC (174,91) code of FT8 and FT4.
#pragma once

#include "crc14.hpp"

#include <array>
#include <cstdint>

namespace skedtone {

// 174 bits in 22 bytes: the 91 message bits, then 83 parity bits, then two
// zero bits.
using Codeword174 = std::array<std::uint8_t, 22>;

inline constexpr int LDPC_MESSAGE_BITS = 91;
inline constexpr int LDPC_PARITY_BITS = 83;
inline constexpr int LDPC_CODEWORD_BITS = LDPC_MESSAGE_BITS + LDPC_PARITY_BITS;

// Parity part of the generator matrix: bit k of row i (packed like a
// Message91, bits 91-95 zero) is the coefficient of message bit k in parity
// bit i. The identity part for the systematic bits is implicit.
extern const std::array<std::array<std::uint8_t, 12>, LDPC_PARITY_BITS> LDPC_GENERATOR;

// Copies the 91 message bits into `codeword` and appends the 83 parity bits.
// Message bits 91-95 are ignored.
void encode_ldpc(const Message91& message, Codeword174& codeword);

}  // namespace skedtone
