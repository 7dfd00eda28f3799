// The 77-bit message payload as it travels between packing and coding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace skedtone {

// 77 message bits in 10 bytes, most significant bit first: payload bit k is
// byte k / 8 under mask 0x80 >> (k % 8). Bits 74-76 carry the message type,
// bits 77-79 are always zero in a delivered payload.
using Payload77 = std::array<std::uint8_t, 10>;

inline constexpr int PAYLOAD_BITS = 77;

// What a packer did with a text: 5 is the code that skedtone prints for a
// text that cannot be packed ("Cannot parse message (rc=5)").
enum class PackResult : int { Packed = 0, Refused = 5 };

// Whether the `width` bits from `start` on lie within the payload's 80 bits,
// and fit the 64 bits of a value.
constexpr bool payload_bits_fit(int start, int width)
{
    return start >= 0 && width >= 0 && width <= 64 && start <= 80 - width;
}

// Writes the low `width` bits of `value` (at most 64) into the payload at bit
// `start`, most significant bit first. Every field of every message type is
// laid down this way, one after the other without gaps. A field that does
// not fit is not written.
constexpr void put_payload_bits(Payload77& payload, int start, int width, std::uint64_t value)
{
    if (!payload_bits_fit(start, width)) return;
    for (int i = 0; i < width; ++i) {
        const int bit = start + i;
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((value >> (width - 1 - i)) & 1u) {
            payload[bit / 8] |= mask;
        } else {
            payload[bit / 8] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

// Reads the `width`-bit field (at most 64) that starts at payload bit `start`;
// 0 for a field that does not fit.
constexpr std::uint64_t get_payload_bits(const Payload77& payload, int start, int width)
{
    std::uint64_t value = 0;
    if (!payload_bits_fit(start, width)) return value;
    for (int bit = start; bit < start + width; ++bit) {
        value = (value << 1) | ((payload[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

// One bit of a bit string packed as the payload is (the payload, the 91 bits
// with the CRC, a codeword, a row of the LDPC generator): bit k is byte
// k / 8 under mask 0x80 >> (k % 8). The caller keeps `bit` within the bytes.
constexpr bool get_packed_bit(std::span<const std::uint8_t> bytes, int bit)
{
    return ((bytes[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u) != 0;
}

// Sets that bit to 1.
constexpr void set_packed_bit(std::span<std::uint8_t> bytes, int bit)
{
    bytes[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

}  // namespace skedtone
