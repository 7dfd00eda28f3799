#include "coding/codeword.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

using testing::from_hex;
using testing::to_hex;

void flip(Codeword174& codeword, int bit)
{
    codeword[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
}

TEST(Codeword, EncodesCrcThenLdpc)
{
    Codeword174 codeword;
    encode_codeword(from_hex<10>("00 01 02 03 04 05 06 07 08 09"), codeword);
    EXPECT_EQ(to_hex(codeword), "00 01 02 03 04 05 06 07 08 08 CE 46 71 83 3F CE 85 70 14 C1 CF C4");
}

TEST(Codeword, CheckTellsParityFromCrcFailures)
{
    const Payload77 sent = from_hex<10>("00 00 00 20 56 F1 B4 8A 19 88");
    Codeword174 codeword;
    encode_codeword(sent, codeword);

    Payload77 payload;
    std::uint16_t crc = 0;
    EXPECT_EQ(check_codeword(codeword, payload, crc), CodewordCheck::Valid);
    EXPECT_EQ(payload, sent);
    Message91 message;
    append_crc14(sent, message);
    EXPECT_EQ(crc, crc14_of(message));

    // One flipped bit anywhere breaks the parity.
    for (const int bit : {0, 76, 77, 90, 91, 173}) {
        Codeword174 damaged = codeword;
        flip(damaged, bit);
        EXPECT_EQ(check_codeword(damaged, payload, crc), CodewordCheck::ParityFails) << "bit " << bit;
    }

    // A codeword whose parity holds but whose CRC belongs to no payload: the
    // LDPC code of a message with a wrong CRC.
    Message91 wrong_crc = message;
    wrong_crc[10] ^= 0x10;
    Codeword174 consistent;
    encode_ldpc(wrong_crc, consistent);
    EXPECT_EQ(check_codeword(consistent, payload, crc), CodewordCheck::CrcFails);
    EXPECT_EQ(payload, sent) << "the payload bits are read out whatever the verdict";
}

}  // namespace
}  // namespace skedtone
