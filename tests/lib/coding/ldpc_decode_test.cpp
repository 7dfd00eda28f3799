#include "coding/codeword.hpp"
#include "coding/ldpc_checks.hpp"
#include "coding/ldpc_decode.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

namespace skedtone {
namespace {

bool bit_of(const Codeword174& codeword, int bit)
{
    return (codeword[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u;
}

Codeword174 random_codeword(std::mt19937& random)
{
    Payload77 payload;
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
    payload[9] &= 0xF8;
    Codeword174 codeword;
    encode_codeword(payload, codeword);
    return codeword;
}

// The table against the generator: every check orthogonal to every
// codeword, the weights as stated, every bit in three checks, full rank.
TEST(LdpcChecks, AreTheSparseDualOfTheGenerator)
{
    int weight6 = 0;
    int weight7 = 0;
    std::vector<int> per_bit(LDPC_CODEWORD_BITS, 0);
    std::vector<std::bitset<LDPC_CODEWORD_BITS>> rows;
    for (const LdpcCheck& check : LDPC_CHECKS) {
        const int weight = ldpc_check_weight(check);
        (weight == 6 ? weight6 : weight7) += 1;
        std::bitset<LDPC_CODEWORD_BITS> row;
        for (int k = 0; k < weight; ++k) {
            const int bit = check[static_cast<std::size_t>(k)];
            ASSERT_LT(bit, LDPC_CODEWORD_BITS);
            if (k > 0) {
                ASSERT_GT(bit, check[static_cast<std::size_t>(k - 1)]);
            }
            ++per_bit[static_cast<std::size_t>(bit)];
            row.set(static_cast<std::size_t>(bit));
        }
        rows.push_back(row);
    }
    EXPECT_EQ(weight6, 59);
    EXPECT_EQ(weight7, 24);
    for (int bit = 0; bit < LDPC_CODEWORD_BITS; ++bit) EXPECT_EQ(per_bit[static_cast<std::size_t>(bit)], 3) << bit;

    // Orthogonal to each generator column's codeword: the codeword of every
    // single message bit spans the code.
    for (int k = 0; k < LDPC_MESSAGE_BITS; ++k) {
        Message91 message{};
        message[static_cast<std::size_t>(k / 8)] = static_cast<std::uint8_t>(0x80 >> (k % 8));
        Codeword174 codeword;
        encode_ldpc(message, codeword);
        ASSERT_EQ(count_failed_checks(codeword), 0) << "message bit " << k;
    }

    // Rank 83 over GF(2).
    int rank = 0;
    for (int column = 0; column < LDPC_CODEWORD_BITS && rank < LDPC_PARITY_BITS; ++column) {
        auto pivot = std::find_if(rows.begin() + rank, rows.end(), [&](const auto& r) { return r.test(static_cast<std::size_t>(column)); });
        if (pivot == rows.end()) continue;
        std::swap(*pivot, rows[static_cast<std::size_t>(rank)]);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r != static_cast<std::size_t>(rank) && rows[r].test(static_cast<std::size_t>(column))) rows[r] ^= rows[static_cast<std::size_t>(rank)];
        }
        ++rank;
    }
    EXPECT_EQ(rank, LDPC_PARITY_BITS);

    // The inverse table agrees.
    for (int bit = 0; bit < LDPC_CODEWORD_BITS; ++bit) {
        for (const auto c : LDPC_BIT_CHECKS[static_cast<std::size_t>(bit)]) {
            const LdpcCheck& check = LDPC_CHECKS[c];
            EXPECT_NE(std::find(check.begin(), check.end(), bit), check.end());
        }
    }
}

// Known codewords sent through a binary-input Gaussian channel with known
// noise: belief propagation corrects what a hard decision gets wrong.
TEST(LdpcDecode, CorrectsNoisyCodewords)
{
    std::mt19937 random(2026);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const float sigma = 0.7f;  // Eb/N0 about 2.9 dB at rate 91/174
    int decoded = 0;
    int hard_errors = 0;
    for (int round = 0; round < 100; ++round) {
        const Codeword174 sent = random_codeword(random);
        std::array<float, LDPC_CODEWORD_BITS> llr;
        Codeword174 hard{};
        for (int b = 0; b < LDPC_CODEWORD_BITS; ++b) {
            const float x = (bit_of(sent, b) ? -1.0f : 1.0f) + sigma * noise(random);
            llr[static_cast<std::size_t>(b)] = 2.0f * x / (sigma * sigma);
            if (x < 0.0f) hard[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(0x80u >> (b % 8));
        }
        hard_errors += hard != sent;
        Codeword174 codeword;
        const LdpcDecoding result = decode_ldpc(llr, codeword, 50);
        if (result.converged) {
            EXPECT_EQ(codeword, sent) << "round " << round;
            ++decoded;
        }
    }
    EXPECT_GT(hard_errors, 80) << "the noise should corrupt most hard decisions";
    EXPECT_GE(decoded, 97);
}

TEST(LdpcDecode, StopsAtOnceOnACleanCodewordAndGivesUpOnNoise)
{
    std::mt19937 random(7);
    const Codeword174 sent = random_codeword(random);
    std::array<float, LDPC_CODEWORD_BITS> llr;
    for (int b = 0; b < LDPC_CODEWORD_BITS; ++b) llr[static_cast<std::size_t>(b)] = bit_of(sent, b) ? -4.0f : 4.0f;
    Codeword174 codeword;
    const LdpcDecoding clean = decode_ldpc(llr, codeword, 30);
    EXPECT_TRUE(clean.converged);
    EXPECT_EQ(clean.iterations, 1);
    EXPECT_EQ(codeword, sent);

    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (auto& value : llr) value = noise(random);
    // Noise: no convergence, and given up on before the limit once it is
    // plain that none will come.
    const LdpcDecoding lost = decode_ldpc(llr, codeword, 50);
    EXPECT_FALSE(lost.converged);
    EXPECT_LT(lost.iterations, 50);
    EXPECT_GT(lost.failed_checks, 25);
}

}  // namespace
}  // namespace skedtone
