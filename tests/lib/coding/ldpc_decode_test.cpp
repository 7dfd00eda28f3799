#include "coding/codeword.hpp"
#include "coding/ldpc_checks.hpp"
#include "coding/ldpc_decode.hpp"
#include "coding/ldpc_osd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <numeric>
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

// A hypothesis imposed on a frame of noise: its 77 payload bits certain,
// the rest noise. The certain bits hold the checks among them, so that
// noise fails fewer than the default limit and runs every round; a caller
// that asks fewer failed checks has it given up at the dozenth.
TEST(LdpcDecode, GivesUpSoonerWhereTheCallerAllowsFewerFailedChecks)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const Codeword174 sent = random_codeword(random);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::array<float, LDPC_CODEWORD_BITS> llr;
        for (int b = 0; b < LDPC_CODEWORD_BITS; ++b) {
            llr[static_cast<std::size_t>(b)] = b < 77 ? (bit_of(sent, b) ? -30.0f : 30.0f) : noise(random);
        }
        Codeword174 codeword;
        const LdpcDecoding every_round = decode_ldpc(llr, codeword, 50);
        EXPECT_FALSE(every_round.converged);
        EXPECT_EQ(every_round.iterations, 50);
        EXPECT_LE(every_round.failed_checks, LDPC_STALL_CHECKS);
        const LdpcDecoding given_up = decode_ldpc(llr, codeword, 50, 12);
        EXPECT_FALSE(given_up.converged);
        EXPECT_EQ(given_up.iterations, 12);
        EXPECT_GT(given_up.failed_checks, 12);
    }
}

// Soft decisions of `sent` of magnitude 4, whose positions are ranked by
// reliability from `rank` (rank 0 the most reliable): the position of rank
// r gets magnitude 4 - r / 60, and the bits of the ranks in `wrong` the
// wrong sign.
std::array<float, LDPC_CODEWORD_BITS> ranked_llrs(const Codeword174& sent, const std::vector<int>& order,
                                                  const std::vector<int>& wrong)
{
    std::array<float, LDPC_CODEWORD_BITS> llr{};
    for (int r = 0; r < LDPC_CODEWORD_BITS; ++r) {
        const int bit = order[static_cast<std::size_t>(r)];
        const float magnitude = 4.0f - static_cast<float>(r) / 60.0f;
        const bool flipped = std::find(wrong.begin(), wrong.end(), r) != wrong.end();
        llr[static_cast<std::size_t>(bit)] = (bit_of(sent, bit) != flipped ? -1.0f : 1.0f) * magnitude;
    }
    return llr;
}

// Ordered statistics take the 91 most reliable independent positions as
// given and try every single and, among the 20 least reliable of them, every
// pair of flips: wrong bits outside that set cost nothing, one or two inside
// it are found, three are beyond its reach.
TEST(LdpcOsd, RecoversFlipsWithinItsOrder)
{
    std::mt19937 random(11);
    struct Case {
        const char* what;
        std::vector<int> wrong;  // ranks, 0 the most reliable
        bool recovered;
    };
    std::vector<int> least_reliable(12);
    std::iota(least_reliable.begin(), least_reliable.end(), 162);
    const Case cases[] = {
        {"none wrong", {}, true},
        {"the least reliable bit", {173}, true},
        {"the 12 least reliable bits", least_reliable, true},
        {"one in the information set", {10}, true},
        {"two among its 20 least reliable", {75, 88}, true},
        {"two, one of them more reliable", {20, 88}, false},
        {"three among its 20 least reliable", {75, 80, 88}, false},
    };
    for (const Case& c : cases) {
        const Codeword174 sent = random_codeword(random);
        // Any order of positions will do, as long as the most reliable 91
        // are independent: a shuffle, then the check by a clean decode.
        std::vector<int> order(LDPC_CODEWORD_BITS);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        Codeword174 clean;
        ASSERT_TRUE(decode_osd(ranked_llrs(sent, order, {}), clean, 20).found);
        Codeword174 codeword;
        const OsdDecoding result = decode_osd(ranked_llrs(sent, order, c.wrong), codeword, 20);
        EXPECT_EQ(result.found && codeword == sent, c.recovered) << c.what;
        if (c.recovered) {
            // The codeword sent is the closest of all tried, by a margin:
            // the evidence the decoder asks of ordered statistics.
            EXPECT_EQ(result.discrepancy, result.best_discrepancy) << c.what;
            EXPECT_GT(result.runner_up_discrepancy - result.discrepancy, 2.5f) << c.what;
        }
    }
}

}  // namespace
}  // namespace skedtone
