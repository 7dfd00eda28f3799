#include "coding/crc14.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(Crc14, AppendsTheCrcBehindThe77PayloadBits)
{
    const std::tuple<const char*, std::uint16_t, const char*> cases[] = {
        {"00 00 00 00 00 00 00 00 00 00", 0x0000, "00 00 00 00 00 00 00 00 00 00 00 00"},
        // Only bit 0 set.
        {"80 00 00 00 00 00 00 00 00 00", 0x2BF8, "80 00 00 00 00 00 00 00 00 05 7F 00"},
        {"FF FF FF FF FF FF FF FF FF FF", 0x07B1, "FF FF FF FF FF FF FF FF FF F8 F6 20"},
        // Bits 77-79 read 001 and are ignored.
        {"00 01 02 03 04 05 06 07 08 09", 0x0672, "00 01 02 03 04 05 06 07 08 08 CE 40"},
    };
    for (const auto& [payload, crc, message] : cases) {
        Message91 out;
        out.fill(0xAA);
        append_crc14(from_hex<10>(payload), out);
        EXPECT_EQ(to_hex(out), message) << payload;
        EXPECT_EQ(crc14_of(out), crc) << payload;
    }
}

TEST(Crc14, IgnoresPayloadBits77To79)
{
    Payload77 payload = from_hex<10>("12 34 56 78 9A BC DE F0 13 50");
    Message91 reference;
    append_crc14(payload, reference);
    for (std::uint8_t low = 1; low < 8; ++low) {
        payload[9] = static_cast<std::uint8_t>(0x50 | low);
        Message91 message;
        append_crc14(payload, message);
        EXPECT_EQ(message, reference) << "low bits " << int(low);
    }
}

TEST(Crc14, DetectsEverySingleBitError)
{
    // A CRC whose generator has more than one term changes for every single
    // flipped payload bit; a wrong polynomial or bit order usually shows here
    // together with the fixed values above.
    const Payload77 payload = from_hex<10>("3C 02 0B 01 8D A0 62 CA 00 00");
    Message91 reference;
    append_crc14(payload, reference);
    for (int bit = 0; bit < PAYLOAD_BITS; ++bit) {
        Payload77 flipped = payload;
        flipped[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        Message91 message;
        append_crc14(flipped, message);
        const bool crc_differs = message[10] != reference[10] || message[11] != reference[11] ||
                                 (message[9] & 0x07) != (reference[9] & 0x07);
        EXPECT_TRUE(crc_differs) << "bit " << bit;
    }
}

}  // namespace
}  // namespace skedtone
