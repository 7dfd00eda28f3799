#include "coding/ldpc_osd.hpp"

#include "coding/codeword.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace skedtone {

namespace {

// A codeword as 174 bits in three words, bit j of the permuted order at
// word j / 64.
using Bits = std::array<std::uint64_t, 3>;

bool get(const Bits& bits, int j)
{
    // Bit j counts from the low end of its word, which lets countr_zero below give positions
    // directly.
    return (bits[static_cast<std::size_t>(j / 64)] >> (j % 64)) & 1u;
}

void flip(Bits& bits, int j)
{
    bits[static_cast<std::size_t>(j / 64)] ^= std::uint64_t{1} << (j % 64);
}

void add(Bits& to, const Bits& from)
{
    for (std::size_t i = 0; i < to.size(); ++i) to[i] ^= from[i];
}

bool generator_bit(int message_bit, int codeword_bit)
{
    // The first 91 columns are the identity; after them, codeword bit 100, say, reads row 9 of the
    // parity part.
    if (codeword_bit < LDPC_MESSAGE_BITS) return codeword_bit == message_bit;
    const auto& row = LDPC_GENERATOR[static_cast<std::size_t>(codeword_bit - LDPC_MESSAGE_BITS)];
    return get_packed_bit(row, message_bit);
}

// The CRC syndrome is linear in the message (crc14_syndrome): that of a sum
// of codewords is the sum of theirs. Of the codeword that message bit k
// alone sends: what that bit adds to the syndrome.
using Syndrome = std::uint16_t;
const std::array<Syndrome, LDPC_MESSAGE_BITS>& message_bit_syndromes()
{
    static const std::array<Syndrome, LDPC_MESSAGE_BITS> syndromes = [] {
        std::array<Syndrome, LDPC_MESSAGE_BITS> of{};
        for (int k = 0; k < LDPC_MESSAGE_BITS; ++k) {
            Message91 message{};
            set_packed_bit(message, k);
            of[static_cast<std::size_t>(k)] = crc14_syndrome(message);
        }
        return of;
    }();
    return syndromes;
}

}  // namespace

OsdDecoding decode_osd(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int pair_depth)
{
    // Positions by reliability, most reliable first.
    std::array<int, LDPC_CODEWORD_BITS> order;
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::fabs(llr[static_cast<std::size_t>(a)]) > std::fabs(llr[static_cast<std::size_t>(b)]);
    });

    // The generator's rows in that order, brought to reduced echelon form:
    // the first 91 independent columns become the information set. Each
    // row's syndrome goes with it: every codeword tried is a sum of rows,
    // and only one whose syndrome is nought can pass the CRC.
    std::array<Bits, LDPC_MESSAGE_BITS> rows{};
    std::array<Syndrome, LDPC_MESSAGE_BITS> syndromes = message_bit_syndromes();
    for (int k = 0; k < LDPC_MESSAGE_BITS; ++k) {
        for (int j = 0; j < LDPC_CODEWORD_BITS; ++j) {
            if (generator_bit(k, order[static_cast<std::size_t>(j)])) flip(rows[static_cast<std::size_t>(k)], j);
        }
    }
    std::array<int, LDPC_MESSAGE_BITS> pivots{};
    int rank = 0;
    for (int j = 0; j < LDPC_CODEWORD_BITS && rank < LDPC_MESSAGE_BITS; ++j) {
        int r = rank;
        while (r < LDPC_MESSAGE_BITS && !get(rows[static_cast<std::size_t>(r)], j)) ++r;
        if (r == LDPC_MESSAGE_BITS) continue;
        std::swap(rows[static_cast<std::size_t>(rank)], rows[static_cast<std::size_t>(r)]);
        std::swap(syndromes[static_cast<std::size_t>(rank)], syndromes[static_cast<std::size_t>(r)]);
        for (int other = 0; other < LDPC_MESSAGE_BITS; ++other) {
            if (other != rank && get(rows[static_cast<std::size_t>(other)], j)) {
                add(rows[static_cast<std::size_t>(other)], rows[static_cast<std::size_t>(rank)]);
                syndromes[static_cast<std::size_t>(other)] ^= syndromes[static_cast<std::size_t>(rank)];
            }
        }
        pivots[static_cast<std::size_t>(rank++)] = j;
    }

    // The hard decision and the reliabilities, in the permuted order.
    Bits hard{};
    std::array<float, LDPC_CODEWORD_BITS> reliability{};
    for (int j = 0; j < LDPC_CODEWORD_BITS; ++j) {
        const float value = llr[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
        if (value < 0.0f) flip(hard, j);
        reliability[static_cast<std::size_t>(j)] = std::fabs(value);
    }
    // Order 0: the codeword through the information set's hard decision.
    Bits base{};
    Syndrome base_syndrome = 0;
    for (int r = 0; r < rank; ++r) {
        if (get(hard, pivots[static_cast<std::size_t>(r)])) {
            add(base, rows[static_cast<std::size_t>(r)]);
            base_syndrome ^= syndromes[static_cast<std::size_t>(r)];
        }
    }

    OsdDecoding best;
    best.discrepancy = INFINITY;
    best.best_discrepancy = INFINITY;
    best.runner_up_discrepancy = INFINITY;
    Codeword174 candidate;
    const auto consider = [&](const Bits& trial, Syndrome syndrome) {
        // Summed over the bits where the trial differs from the hard
        // decision, in their order.
        float discrepancy = 0.0f;
        for (std::size_t w = 0; w < trial.size(); ++w) {
            for (std::uint64_t differ = trial[w] ^ hard[w]; differ != 0; differ &= differ - 1) {
                discrepancy += reliability[w * 64 + static_cast<std::size_t>(std::countr_zero(differ))];
            }
        }
        if (discrepancy < best.best_discrepancy) {
            best.runner_up_discrepancy = best.best_discrepancy;
            best.best_discrepancy = discrepancy;
        } else if (discrepancy < best.runner_up_discrepancy) {
            best.runner_up_discrepancy = discrepancy;
        }
        if (discrepancy >= best.discrepancy || syndrome != 0) return;
        candidate.fill(0);
        for (int j = 0; j < LDPC_CODEWORD_BITS; ++j) {
            if (get(trial, j)) set_packed_bit(candidate, order[static_cast<std::size_t>(j)]);
        }
        Payload77 payload;
        std::uint16_t crc = 0;
        if (check_codeword(candidate, payload, crc) != CodewordCheck::Valid) return;
        best.found = true;
        best.discrepancy = discrepancy;
        codeword = candidate;
    };
    consider(base, base_syndrome);
    for (int r = 0; r < rank; ++r) {
        Bits trial = base;
        add(trial, rows[static_cast<std::size_t>(r)]);
        consider(trial, base_syndrome ^ syndromes[static_cast<std::size_t>(r)]);
    }
    const int first = std::max(0, rank - pair_depth);
    for (int a = first; a < rank; ++a) {
        for (int b = a + 1; b < rank; ++b) {
            Bits trial = base;
            add(trial, rows[static_cast<std::size_t>(a)]);
            add(trial, rows[static_cast<std::size_t>(b)]);
            consider(trial, base_syndrome ^ syndromes[static_cast<std::size_t>(a)] ^ syndromes[static_cast<std::size_t>(b)]);
        }
    }
    return best;
}

}  // namespace skedtone
