// The sparse parity checks of the LDPC (174,91) code, for soft decoding.
//
// The generator defines the code; its dual has exactly 83 words of weight 6
// or 7 (59 and 24), linearly independent, with every code bit in exactly 3
// of them. tools/find_ldpc_checks.cpp found them from the generator by a
// search over random information sets; they are the rows below, each
// listing its codeword bits in increasing order.
#pragma once

#include "ldpc.hpp"

#include <array>
#include <cstdint>

namespace skedtone {

inline constexpr std::uint8_t NO_BIT = 0xFF;
inline constexpr int LDPC_CHECK_BITS = 7;         // the most bits of one check
inline constexpr int LDPC_CHECKS_PER_BIT = 3;

// One check: its bits, NO_BIT after the last one of a check of weight 6.
using LdpcCheck = std::array<std::uint8_t, LDPC_CHECK_BITS>;

inline constexpr std::array<LdpcCheck, LDPC_PARITY_BITS> LDPC_CHECKS = {{
    {{0, 3, 51, 56, 85, 135, 151}},
    {{0, 25, 44, 79, 127, 146, NO_BIT}},
    {{0, 32, 71, 105, 106, 156, NO_BIT}},
    {{1, 26, 40, 60, 61, 114, 132}},
    {{1, 47, 73, 112, 127, 159, NO_BIT}},
    {{1, 53, 85, 100, 134, 163, NO_BIT}},
    {{2, 12, 47, 77, 94, 122, NO_BIT}},
    {{2, 23, 29, 71, 103, 138, NO_BIT}},
    {{2, 43, 79, 123, 126, 168, NO_BIT}},
    {{3, 28, 67, 119, 133, 172, NO_BIT}},
    {{3, 30, 58, 90, 91, 95, 152}},
    {{4, 31, 59, 92, 114, 145, NO_BIT}},
    {{4, 33, 64, 77, 97, 106, 153}},
    {{4, 38, 74, 101, 135, 166, NO_BIT}},
    {{5, 23, 60, 93, 121, 150, NO_BIT}},
    {{5, 31, 63, 96, 125, 137, NO_BIT}},
    {{5, 32, 84, 107, 115, 155, NO_BIT}},
    {{6, 32, 61, 94, 95, 142, NO_BIT}},
    {{6, 48, 57, 89, 99, 104, 167}},
    {{6, 49, 80, 98, 131, 172, NO_BIT}},
    {{7, 24, 62, 82, 92, 95, 147}},
    {{7, 39, 69, 81, 103, 113, 144}},
    {{7, 45, 70, 111, 118, 165, NO_BIT}},
    {{8, 34, 65, 98, 138, 145, NO_BIT}},
    {{8, 39, 89, 105, 133, 150, NO_BIT}},
    {{8, 53, 62, 130, 146, 154, NO_BIT}},
    {{9, 35, 66, 99, 106, 125, NO_BIT}},
    {{9, 43, 81, 90, 110, 143, 148}},
    {{9, 52, 65, 83, 111, 127, 164}},
    {{10, 36, 66, 86, 100, 138, 157}},
    {{10, 43, 74, 109, 120, 165, NO_BIT}},
    {{10, 48, 87, 91, 141, 156, NO_BIT}},
    {{11, 37, 67, 101, 104, 154, NO_BIT}},
    {{11, 42, 65, 88, 96, 134, 158}},
    {{11, 49, 60, 117, 118, 143, NO_BIT}},
    {{12, 38, 68, 102, 148, 161, NO_BIT}},
    {{12, 50, 63, 113, 117, 156, NO_BIT}},
    {{13, 29, 82, 112, 124, 169, NO_BIT}},
    {{13, 30, 78, 97, 131, 163, NO_BIT}},
    {{13, 40, 70, 87, 101, 122, 155}},
    {{14, 41, 58, 105, 122, 158, NO_BIT}},
    {{14, 55, 86, 107, 118, 170, NO_BIT}},
    {{14, 57, 59, 73, 110, 149, 162}},
    {{15, 38, 61, 111, 133, 157, NO_BIT}},
    {{15, 42, 72, 107, 140, 159, NO_BIT}},
    {{15, 46, 75, 129, 136, 153, NO_BIT}},
    {{16, 26, 88, 102, 115, 152, NO_BIT}},
    {{16, 36, 73, 80, 108, 130, 153}},
    {{16, 41, 74, 128, 169, 171, NO_BIT}},
    {{17, 35, 75, 88, 112, 113, 142}},
    {{17, 41, 78, 143, 145, 151, NO_BIT}},
    {{17, 48, 54, 123, 140, 166, NO_BIT}},
    {{18, 34, 58, 72, 109, 124, 160}},
    {{18, 37, 76, 103, 115, 162, NO_BIT}},
    {{18, 45, 80, 116, 134, 166, NO_BIT}},
    {{19, 35, 62, 93, 135, 160, NO_BIT}},
    {{19, 45, 64, 79, 119, 139, 169}},
    {{19, 46, 69, 91, 137, 164, NO_BIT}},
    {{20, 36, 72, 137, 151, 168, NO_BIT}},
    {{20, 44, 77, 82, 116, 120, 150}},
    {{20, 53, 76, 99, 139, 170, NO_BIT}},
    {{21, 46, 57, 117, 126, 163, NO_BIT}},
    {{21, 52, 67, 108, 120, 173, NO_BIT}},
    {{21, 56, 84, 92, 139, 158, NO_BIT}},
    {{22, 33, 70, 93, 126, 152, NO_BIT}},
    {{22, 42, 78, 119, 130, 144, NO_BIT}},
    {{22, 54, 66, 94, 171, 173, NO_BIT}},
    {{23, 51, 75, 128, 147, 148, NO_BIT}},
    {{24, 37, 64, 98, 121, 159, NO_BIT}},
    {{24, 52, 68, 89, 100, 129, 155}},
    {{25, 40, 76, 108, 140, 147, NO_BIT}},
    {{25, 50, 55, 90, 121, 136, 167}},
    {{26, 39, 55, 123, 124, 125, NO_BIT}},
    {{27, 28, 83, 87, 116, 142, 149}},
    {{27, 31, 71, 102, 131, 165, NO_BIT}},
    {{27, 47, 69, 84, 104, 128, 157}},
    {{28, 33, 86, 96, 146, 161, NO_BIT}},
    {{29, 49, 59, 85, 136, 141, 161}},
    {{30, 68, 132, 149, 154, 168, NO_BIT}},
    {{34, 81, 132, 141, 170, 173, NO_BIT}},
    {{44, 54, 63, 110, 129, 160, 172}},
    {{50, 56, 97, 162, 164, 171, NO_BIT}},
    {{51, 83, 109, 114, 144, 167, NO_BIT}},
}};

// The number of bits of a check: 6 or 7.
constexpr int ldpc_check_weight(const LdpcCheck& check)
{
    return check[LDPC_CHECK_BITS - 1] == NO_BIT ? LDPC_CHECK_BITS - 1 : LDPC_CHECK_BITS;
}

// For every codeword bit, the 3 checks it lies in, in increasing order.
constexpr std::array<std::array<std::uint8_t, LDPC_CHECKS_PER_BIT>, LDPC_CODEWORD_BITS> invert_ldpc_checks()
{
    std::array<std::array<std::uint8_t, LDPC_CHECKS_PER_BIT>, LDPC_CODEWORD_BITS> bit_checks{};
    std::array<int, LDPC_CODEWORD_BITS> seen{};
    for (int c = 0; c < LDPC_PARITY_BITS; ++c) {
        const LdpcCheck& check = LDPC_CHECKS[static_cast<std::size_t>(c)];
        for (int k = 0; k < ldpc_check_weight(check); ++k) {
            const std::size_t bit = check[static_cast<std::size_t>(k)];
            bit_checks[bit][static_cast<std::size_t>(seen[bit]++)] = static_cast<std::uint8_t>(c);
        }
    }
    return bit_checks;
}

inline constexpr auto LDPC_BIT_CHECKS = invert_ldpc_checks();

}  // namespace skedtone
