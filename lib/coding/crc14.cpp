#include "coding/crc14.hpp"

#include <algorithm>

namespace skedtone {

namespace {

constexpr int CRC_BITS = 14;
constexpr std::uint16_t CRC_MASK = (1u << CRC_BITS) - 1;
constexpr std::uint16_t CRC_TOP_BIT = 1u << (CRC_BITS - 1);

// One step of the division: shift the register by one bit, subtracting the
// polynomial when the bit shifted out was set.
std::uint16_t crc14_step(std::uint16_t crc)
{
    const bool top = (crc & CRC_TOP_BIT) != 0;
    crc = static_cast<std::uint16_t>((crc << 1) & CRC_MASK);
    return top ? static_cast<std::uint16_t>(crc ^ CRC14_POLYNOMIAL) : crc;
}

}  // namespace

void append_crc14(const Payload77& payload, Message91& message)
{
    for (std::size_t i = 0; i < 9; ++i) {
        message[i] = payload[i];
    }
    message[9] = payload[9] & 0xF8;
    message[10] = 0;
    message[11] = 0;

    // Message bits 0-81: the 77 payload bits and five zero bits, ten bytes
    // fed eight bits at a time and then two more zero bits.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        crc ^= static_cast<std::uint16_t>(message[i] << (CRC_BITS - 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc14_step(crc);
        }
    }
    crc = crc14_step(crc14_step(crc));

    message[9] |= static_cast<std::uint8_t>(crc >> 11);
    message[10] = static_cast<std::uint8_t>(crc >> 3);
    message[11] = static_cast<std::uint8_t>((crc & 0x07) << 5);
}

std::uint16_t crc14_of(const Message91& message)
{
    return static_cast<std::uint16_t>(((message[9] & 0x07) << 11) | (message[10] << 3) | (message[11] >> 5));
}

std::uint16_t crc14_syndrome(const Message91& message)
{
    Payload77 payload;
    std::copy_n(message.begin(), payload.size(), payload.begin());
    Message91 checked;
    append_crc14(payload, checked);
    return static_cast<std::uint16_t>(crc14_of(checked) ^ crc14_of(message));
}

}  // namespace skedtone
