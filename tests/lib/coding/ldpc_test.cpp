/*
 * Checks encode_ldpc, which extends a 91-bit message to a 174-bit codeword, against
 * LDPC_GENERATOR, fixed codewords and a file of vectors. The message bits come first in the
 * codeword and 83 parity bits follow, with bits counted from the top of byte 0. Two further tests
 * cover properties that hold for whatever message is sent: the spare bits of the last message byte
 * have no effect, and the encoding is linear.
 */
#include "coding/ldpc.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace skedtone {
namespace {

using testing::from_hex;
using testing::to_hex;

bool bit_at(const Codeword174& codeword, int bit)
{
    // Bit 10, for example, is in byte 1 and is shifted down by 7 - 2 = 5 places, which is mask
    // 0x20.
    return (codeword[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u;
}

TEST(Ldpc174, GeneratorTableHasThePublishedFirstAndLastRows)
{
    EXPECT_EQ(to_hex(LDPC_GENERATOR.front()), "83 29 CE 11 BF 31 EA F5 09 F2 7F C0");
    EXPECT_EQ(to_hex(LDPC_GENERATOR.back()), "60 8C C8 57 59 4B FB B5 5D 69 60 00");
    // A row has 12 bytes, 96 bits, for 91 message bits, so the low five bits of its last byte
    // belong to no message bit and must be zero.
    for (const auto& row : LDPC_GENERATOR) {
        EXPECT_EQ(row[11] & 0x1F, 0);
    }
}

TEST(Ldpc174, EncodesTheKnownCodewords)
{
    // In the second case the last message byte 40 becomes 46: its top three bits are message, and
    // the parity starts right behind them with 00110.
    const std::pair<const char*, const char*> cases[] = {
        {"00 00 00 00 00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"00 01 02 03 04 05 06 07 08 08 CE 40",
         "00 01 02 03 04 05 06 07 08 08 CE 46 71 83 3F CE 85 70 14 C1 CF C4"},
    };
    for (const auto& [message, codeword] : cases) {
        Codeword174 out;
        // Stale contents make any bit that the encoder merely ORs in or leaves unwritten show up,
        // above all in the all-zero case.
        out.fill(0xAA);
        encode_ldpc(from_hex<12>(message), out);
        EXPECT_EQ(to_hex(out), codeword);
    }
}

TEST(Ldpc174, SingleMessageBitYieldsItsGeneratorColumn)
{
    for (int k = 0; k < LDPC_MESSAGE_BITS; ++k) {
        Message91 message{};
        message[static_cast<std::size_t>(k / 8)] = static_cast<std::uint8_t>(0x80 >> (k % 8));
        Codeword174 codeword;
        encode_ldpc(message, codeword);
        for (int bit = 0; bit < LDPC_MESSAGE_BITS; ++bit) {
            ASSERT_EQ(bit_at(codeword, bit), bit == k) << "message bit " << k << ", codeword bit " << bit;
        }
        for (int row = 0; row < LDPC_PARITY_BITS; ++row) {
            // A parity bit is the sum over GF(2) of the message bits its row selects. With only
            // bit k set, that is the row's own bit k.
            const bool column = (LDPC_GENERATOR[static_cast<std::size_t>(row)][static_cast<std::size_t>(k / 8)] >>
                                 (7 - k % 8)) & 1u;
            ASSERT_EQ(bit_at(codeword, LDPC_MESSAGE_BITS + row), column) << "message bit " << k << ", parity " << row;
        }
        // 174 bits fill 21 bytes and six bits of the last, so its two lowest bits stay zero.
        EXPECT_EQ(codeword[21] & 0x03, 0);
    }
}

// Codewords from an independent encoder: all ones, single bits, alternating
// and random messages, which together set every message bit and so check
// every column of the generator.
TEST(Ldpc174, MatchesTheVectorsOfAnIndependentEncoder)
{
    std::ifstream file(LDPC_VECTORS_PATH);
    // Without this stop a missing file would yield no lines and skip every comparison in the loop.
    ASSERT_TRUE(file) << LDPC_VECTORS_PATH;
    Message91 columns_seen{};
    int vectors = 0;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string message_hex;
        std::string codeword_hex;
        fields >> message_hex >> codeword_hex;
        ASSERT_EQ(message_hex.size(), 24u) << line;
        ASSERT_EQ(codeword_hex.size(), 44u) << line;
        // from_hex is given blank-separated bytes here as elsewhere, while the file runs them
        // together: "0001" becomes "00 01".
        const auto spaced = [](const std::string& hex) {
            std::string text;
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                if (i > 0) text += ' ';
                text.append(hex, i, 2);
            }
            return text;
        };
        const Message91 message = from_hex<12>(spaced(message_hex));
        Codeword174 codeword;
        encode_ldpc(message, codeword);
        EXPECT_EQ(to_hex(codeword), to_hex(from_hex<22>(spaced(codeword_hex)))) << line;
        // Collects by OR every message bit that some vector sets. The check below wants all 91:
        // eleven full bytes and the top three bits, E0, of the twelfth.
        for (std::size_t i = 0; i < message.size(); ++i) columns_seen[i] |= message[i];
        ++vectors;
    }
    EXPECT_GE(vectors, 11);
    EXPECT_EQ(to_hex(columns_seen), "FF FF FF FF FF FF FF FF FF FF FF E0") << "some generator column is never tested";
}

TEST(Ldpc174, IgnoresTheSpareBitsBehindTheMessage)
{
    const Message91 message = from_hex<12>("DE AD BE EF 01 23 45 67 89 AB CD E0");
    Codeword174 reference;
    encode_ldpc(message, reference);
    // Runs through all 31 nonzero patterns of the five spare bits; the reference has them clear.
    for (std::uint8_t spare = 1; spare < 0x20; ++spare) {
        Message91 dirty = message;
        dirty[11] |= spare;
        Codeword174 codeword;
        encode_ldpc(dirty, codeword);
        EXPECT_EQ(codeword, reference) << "spare bits " << int(spare);
    }
}

TEST(Ldpc174, IsLinear)
{
    const Message91 a = from_hex<12>("DE AD BE EF 01 23 45 67 89 AB CD E0");
    const Message91 b = from_hex<12>("0F 1E 2D 3C 4B 5A 69 78 87 96 A5 A0");
    Message91 sum;
    // XOR is addition over GF(2), so the codeword of the sum must be the sum of the two codewords,
    // parity included.
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = a[i] ^ b[i];
    Codeword174 ca, cb, cs;
    encode_ldpc(a, ca);
    encode_ldpc(b, cb);
    encode_ldpc(sum, cs);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        EXPECT_EQ(cs[i], ca[i] ^ cb[i]) << "byte " << i;
    }
}

}  // namespace
}  // namespace skedtone
