// The 14-bit CRC that protects the 77-bit payload.
#pragma once

#include "../message/payload.hpp"

#include <array>
#include <cstdint>

namespace skedtone {

// 91 bits in 12 bytes: payload bits 0-76, then the CRC (most significant bit
// at bit 77), then five zero bits.
using Message91 = std::array<std::uint8_t, 12>;

// x^14 + x^13 + x^10 + x^9 + x^8 + x^6 + x^4 + x^2 + x + 1 without its x^14 term.
inline constexpr std::uint16_t CRC14_POLYNOMIAL = 0x2757;

// Copies the payload's 77 bits into `message` and appends their CRC-14. The
// CRC covers the 77 bits followed by five zero bits; payload bits 77-79 are
// ignored.
void append_crc14(const Payload77& payload, Message91& message);

// The 14-bit CRC that a Message91 carries in its bits 77-90.
std::uint16_t crc14_of(const Message91& message);

// The CRC that the message's payload bits give, against the one it carries
// (their XOR): nought where the CRC holds. The CRC starts from nought and
// ends as it is, so the syndrome is linear: that of the sum of two messages
// is the sum of theirs.
std::uint16_t crc14_syndrome(const Message91& message);

}  // namespace skedtone
