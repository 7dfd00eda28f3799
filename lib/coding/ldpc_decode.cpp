#include "coding/ldpc_decode.hpp"

#include "coding/ldpc_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace skedtone {

namespace {

// Messages saturate here: tanh of half of it is 1 within single precision.
constexpr float LLR_LIMIT = 30.0f;

// Belief propagation gives up early on soft decisions still failing this
// many checks after this many rounds.
constexpr int STALL_ROUNDS = 12;
constexpr int STALL_CHECKS = 25;

// tanh and atanh through expf and logf, which cost a fraction of tanhf and
// atanhf (through expm1f and log1pf): their error near 0 is absolute, about
// 1e-7, far below what an LLR of noise carries.
float fast_tanh(float x)
{
    return 1.0f - 2.0f / (std::exp(2.0f * x) + 1.0f);
}

float fast_atanh(float p)
{
    return 0.5f * std::log((1.0f + p) / (1.0f - p));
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

LdpcDecoding decode_ldpc(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int max_iterations)
{
    // to_check[c][k]: what bit k of check c tells the check; to_bit[c][k]:
    // what the check tells that bit.
    std::array<std::array<float, LDPC_CHECK_BITS>, LDPC_PARITY_BITS> to_check{};
    std::array<std::array<float, LDPC_CHECK_BITS>, LDPC_PARITY_BITS> to_bit{};
    for (std::size_t c = 0; c < LDPC_CHECKS.size(); ++c) {
        for (int k = 0; k < ldpc_check_weight(LDPC_CHECKS[c]); ++k) {
            to_check[c][static_cast<std::size_t>(k)] = llr[LDPC_CHECKS[c][static_cast<std::size_t>(k)]];
        }
    }

    LdpcDecoding result;
    std::array<float, LDPC_CODEWORD_BITS> total{};
    for (int iteration = 1; iteration <= max_iterations; ++iteration) {
        // Checks: the tanh rule, each bit hearing the product of the others.
        for (std::size_t c = 0; c < LDPC_CHECKS.size(); ++c) {
            const int weight = ldpc_check_weight(LDPC_CHECKS[c]);
            std::array<float, LDPC_CHECK_BITS> t{};
            for (int k = 0; k < weight; ++k) {
                const float q = std::clamp(to_check[c][static_cast<std::size_t>(k)], -LLR_LIMIT, LLR_LIMIT);
                t[static_cast<std::size_t>(k)] = fast_tanh(0.5f * q);
            }
            // Each bit's product of the others: what comes before it times
            // what comes after it.
            std::array<float, LDPC_CHECK_BITS> after{};
            after[static_cast<std::size_t>(weight - 1)] = 1.0f;
            for (int k = weight - 1; k > 0; --k) {
                after[static_cast<std::size_t>(k - 1)] = after[static_cast<std::size_t>(k)] * t[static_cast<std::size_t>(k)];
            }
            float before = 1.0f;
            for (int k = 0; k < weight; ++k) {
                const float product = std::clamp(before * after[static_cast<std::size_t>(k)], -0.9999999f, 0.9999999f);
                before *= t[static_cast<std::size_t>(k)];
                to_bit[c][static_cast<std::size_t>(k)] = 2.0f * fast_atanh(product);
            }
        }
        // Bits: the channel's word and every check's.
        for (std::size_t b = 0; b < total.size(); ++b) total[b] = llr[b];
        for (std::size_t c = 0; c < LDPC_CHECKS.size(); ++c) {
            for (int k = 0; k < ldpc_check_weight(LDPC_CHECKS[c]); ++k) {
                total[LDPC_CHECKS[c][static_cast<std::size_t>(k)]] += to_bit[c][static_cast<std::size_t>(k)];
            }
        }
        codeword.fill(0);
        for (int b = 0; b < LDPC_CODEWORD_BITS; ++b) {
            if (total[static_cast<std::size_t>(b)] < 0.0f) set_packed_bit(codeword, b);
        }
        result.iterations = iteration;
        result.failed_checks = count_failed_checks(codeword);
        if (result.failed_checks == 0) {
            result.converged = true;
            return result;
        }
        // Soft decisions that are going to converge have most checks
        // satisfied within a few rounds; noise keeps failing about half.
        if (iteration >= STALL_ROUNDS && result.failed_checks > STALL_CHECKS) return result;
        for (std::size_t c = 0; c < LDPC_CHECKS.size(); ++c) {
            for (int k = 0; k < ldpc_check_weight(LDPC_CHECKS[c]); ++k) {
                const std::size_t bit = LDPC_CHECKS[c][static_cast<std::size_t>(k)];
                to_check[c][static_cast<std::size_t>(k)] = total[bit] - to_bit[c][static_cast<std::size_t>(k)];
            }
        }
    }
    return result;
}

}  // namespace skedtone
