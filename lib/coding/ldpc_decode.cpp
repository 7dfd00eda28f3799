#include "coding/ldpc_decode.hpp"

#include "coding/ldpc_checks.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace skedtone {

namespace {

// Messages saturate here: tanh of half of it is 1 within single precision.
constexpr float LLR_LIMIT = 30.0f;

// Belief propagation gives up early on soft decisions still failing too
// many checks after this many rounds.
constexpr int STALL_ROUNDS = 12;

// Every check as seven edges, edge k x 83 + c for bit k of check c, so that
// each step runs over all checks at once. A check of weight 6 gets a
// seventh edge whose message is certain (LLR_LIMIT, tanh 1), which changes
// no product.
constexpr std::size_t CHECKS = LDPC_PARITY_BITS;
constexpr std::size_t EDGES = CHECKS * LDPC_CHECK_BITS;
using Edges = std::array<float, EDGES>;

// The bit of every edge; the seventh edge of a check of weight 6 reads a
// bit past the codeword's, held certain.
constexpr std::size_t CERTAIN_BIT = LDPC_CODEWORD_BITS;
constexpr std::array<std::uint8_t, EDGES> EDGE_BITS = [] {
    std::array<std::uint8_t, EDGES> bits{};
    for (std::size_t k = 0; k < LDPC_CHECK_BITS; ++k) {
        for (std::size_t c = 0; c < CHECKS; ++c) {
            bits[k * CHECKS + c] = LDPC_CHECKS[c][k] == NO_BIT ? CERTAIN_BIT : LDPC_CHECKS[c][k];
        }
    }
    return bits;
}();
// 1 on the edges of the code, 0 on the seventh edges of checks of weight 6.
constexpr Edges REAL_EDGES = [] {
    Edges real{};
    for (std::size_t e = 0; e < EDGES; ++e) real[e] = EDGE_BITS[e] == CERTAIN_BIT ? 0.0f : 1.0f;
    return real;
}();

// e^x for |x| <= 80, within a few units in the last place: 2^n by the
// exponent's bits, and e^r on |r| <= ln 2 / 2 by its series to r^7 (the
// next term is below 6e-9 of it). In plain arithmetic, so that the
// compiler can run it over every edge at once, as it cannot a call of
// expf.
inline float exp_of(float x)
{
    constexpr float LOG2E = 1.44269504f;
    constexpr float LN2_HIGH = 0.693145752f;  // ln 2 in its first 16 bits, exact in products with n
    constexpr float LN2_LOW = 1.42860677e-6f;
    constexpr float ROUND = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
    const float shifted = x * LOG2E + ROUND;
    const float n = shifted - ROUND;
    const std::int32_t exponent = std::bit_cast<std::int32_t>(shifted) - std::bit_cast<std::int32_t>(ROUND);
    const float r = (x - n * LN2_HIGH) - n * LN2_LOW;
    const float series =
        1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6 + r * (1.0f / 24 + r * (1.0f / 120 + r * (1.0f / 720 + r * (1.0f / 5040)))))));
    return series * std::bit_cast<float>((exponent + 127) << 23);
}

// ln y for a normal y > 0, within a few units in the last place: y = m 2^e
// with m from sqrt(1/2) to sqrt(2), and ln m = 2 atanh(s), s = (m - 1) /
// (m + 1) at most 0.172, by its series to s^9 (the next term is below
// 4e-10). Plain arithmetic, as exp_of.
inline float log_of(float y)
{
    constexpr float LN2 = 0.693147181f;
    const std::int32_t bits = std::bit_cast<std::int32_t>(y);
    const std::int32_t exponent = (bits - 0x3f3504f3) >> 23;  // 0x3f3504f3: sqrt(1/2)
    const float m = std::bit_cast<float>(bits - exponent * (1 << 23));
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float series = 2.0f * s * (1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9)))));
    return static_cast<float>(exponent) * LN2 + series;
}

// tanh(x / 2) and 2 atanh(p), through exp_of and log_of.
inline float tanh_half(float x)
{
    return 1.0f - 2.0f / (exp_of(x) + 1.0f);
}

inline float twice_atanh(float p)
{
    return log_of((1.0f + p) / (1.0f - p));
}

}  // namespace

int count_failed_checks(const Codeword174& codeword)
{
    int failed = 0;
    for (const LdpcCheck& check : LDPC_CHECKS) {
        bool parity = false;
        for (int k = 0; k < ldpc_check_weight(check); ++k) {
            parity ^= get_packed_bit(codeword, check[static_cast<std::size_t>(k)]);
        }
        failed += parity ? 1 : 0;
    }
    return failed;
}

LdpcDecoding decode_ldpc(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int max_iterations,
                         int stall_checks)
{
    // Each bit's total: the channel's word and every check's, and past the
    // codeword the certain bit.
    std::array<float, LDPC_CODEWORD_BITS + 1> total{};
    std::copy(llr.begin(), llr.end(), total.begin());
    total[CERTAIN_BIT] = LLR_LIMIT;
    // to_check: what the bit tells the check; to_bit: what the check tells
    // the bit.
    Edges to_check{};
    Edges to_bit{};
    Edges half{};   // tanh of half of to_check
    Edges after{};  // each edge's product of the tanh of the edges after it in its check
    for (std::size_t e = 0; e < EDGES; ++e) to_check[e] = total[EDGE_BITS[e]];

    const auto hard_decision = [&] {
        codeword.fill(0);
        for (int b = 0; b < LDPC_CODEWORD_BITS; ++b) {
            if (total[static_cast<std::size_t>(b)] < 0.0f) set_packed_bit(codeword, b);
        }
    };
    LdpcDecoding result;
    for (int iteration = 1; iteration <= max_iterations; ++iteration) {
        // Checks: the tanh rule, each bit hearing the product of the others.
        // (Two loops: the compiler runs each over all edges at once, but not
        // the two in one.)
        for (std::size_t e = 0; e < EDGES; ++e) half[e] = std::min(std::max(to_check[e], -LLR_LIMIT), LLR_LIMIT);
        for (std::size_t e = 0; e < EDGES; ++e) half[e] = tanh_half(half[e]);
        // Each bit's product of the others: what comes before it times what
        // comes after it.
        std::fill(after.end() - CHECKS, after.end(), 1.0f);
        for (std::size_t k = LDPC_CHECK_BITS - 1; k > 0; --k) {
            for (std::size_t c = 0; c < CHECKS; ++c) after[(k - 1) * CHECKS + c] = after[k * CHECKS + c] * half[k * CHECKS + c];
        }
        std::array<float, CHECKS> before;
        before.fill(1.0f);
        for (std::size_t k = 0; k < LDPC_CHECK_BITS; ++k) {
            for (std::size_t c = 0; c < CHECKS; ++c) {
                const std::size_t e = k * CHECKS + c;
                to_bit[e] = std::min(std::max(before[c] * after[e], -0.9999999f), 0.9999999f);
                before[c] *= half[e];
            }
        }
        for (std::size_t e = 0; e < EDGES; ++e) to_bit[e] = twice_atanh(to_bit[e]) * REAL_EDGES[e];
        // Bits: the channel's word and every check's.
        std::copy(llr.begin(), llr.end(), total.begin());
        for (std::size_t e = 0; e < EDGES; ++e) total[EDGE_BITS[e]] += to_bit[e];
        total[CERTAIN_BIT] = LLR_LIMIT;
        // The checks the hard decision fails, from the totals' signs.
        for (std::size_t e = 0; e < EDGES; ++e) half[e] = total[EDGE_BITS[e]];
        std::array<std::uint8_t, CHECKS> parity{};
        for (std::size_t k = 0; k < LDPC_CHECK_BITS; ++k) {
            for (std::size_t c = 0; c < CHECKS; ++c) parity[c] ^= half[k * CHECKS + c] < 0.0f ? 1 : 0;
        }
        result.iterations = iteration;
        result.failed_checks = 0;
        for (const std::uint8_t p : parity) result.failed_checks += p;
        if (result.failed_checks == 0) {
            result.converged = true;
            hard_decision();
            return result;
        }
        // Soft decisions that are going to converge have most checks
        // satisfied within a few rounds; noise keeps failing about half.
        if (iteration >= STALL_ROUNDS && result.failed_checks > stall_checks) break;
        for (std::size_t e = 0; e < EDGES; ++e) to_check[e] = half[e] - to_bit[e];
    }
    hard_decision();
    return result;
}

}  // namespace skedtone
