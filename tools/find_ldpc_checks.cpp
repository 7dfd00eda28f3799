// Finds the sparse parity checks of the LDPC (174,91) code from its generator
// and prints them as the table in coding/ldpc_checks.cpp.
//
// The code's dual is spanned by the 83 rows [P | I] of the systematic parity
// matrix, which are dense. Its words of weight 6 and 7 are found by a search
// over random information sets: permute the 174 columns, bring the 83 rows
// to reduced row echelon form on the permuted columns by Gaussian
// elimination, and keep every row of weight 7 or less. Each pass reveals a
// given low-weight word with a probability of about one in ten, so a few
// thousand passes find them all.
//
//   find_ldpc_checks [PASSES] > checks.txt

#include "coding/ldpc.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

using Row = std::array<std::uint64_t, 3>;  // 174 bits

bool get(const Row& row, int bit)
{
    return (row[static_cast<std::size_t>(bit / 64)] >> (bit % 64)) & 1u;
}

void set(Row& row, int bit)
{
    row[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

int weight(const Row& row)
{
    return std::popcount(row[0]) + std::popcount(row[1]) + std::popcount(row[2]);
}

void add(Row& to, const Row& from)
{
    for (std::size_t i = 0; i < to.size(); ++i) to[i] ^= from[i];
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace skedtone;
    const int passes = argc > 1 ? std::atoi(argv[1]) : 4000;

    // Parity check i: message bit k where the generator's row i has it, and
    // parity bit i itself.
    std::vector<Row> parity(LDPC_PARITY_BITS, Row{});
    for (int i = 0; i < LDPC_PARITY_BITS; ++i) {
        for (int k = 0; k < LDPC_MESSAGE_BITS; ++k) {
            if ((LDPC_GENERATOR[static_cast<std::size_t>(i)][static_cast<std::size_t>(k / 8)] >> (7 - k % 8)) & 1u) {
                set(parity[static_cast<std::size_t>(i)], k);
            }
        }
        set(parity[static_cast<std::size_t>(i)], LDPC_MESSAGE_BITS + i);
    }

    std::mt19937_64 random(174);
    std::set<Row> found;
    std::array<int, LDPC_CODEWORD_BITS> order;
    for (int i = 0; i < LDPC_CODEWORD_BITS; ++i) order[static_cast<std::size_t>(i)] = i;
    for (int pass = 0; pass < passes; ++pass) {
        std::shuffle(order.begin(), order.end(), random);
        std::vector<Row> rows = parity;
        std::size_t rank = 0;
        for (const int column : order) {
            if (rank == rows.size()) break;
            std::size_t pivot = rank;
            while (pivot < rows.size() && !get(rows[pivot], column)) ++pivot;
            if (pivot == rows.size()) continue;
            std::swap(rows[rank], rows[pivot]);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (r != rank && get(rows[r], column)) add(rows[r], rows[rank]);
            }
            ++rank;
        }
        for (const Row& row : rows) {
            if (weight(row) <= 7) found.insert(row);
        }
    }

    std::vector<Row> checks(found.begin(), found.end());
    // In order of their lowest bit, so the table reads the way the code does.
    std::sort(checks.begin(), checks.end(), [](const Row& a, const Row& b) {
        for (int bit = 0; bit < LDPC_CODEWORD_BITS; ++bit) {
            if (get(a, bit) != get(b, bit)) return get(a, bit);
        }
        return false;
    });
    std::fprintf(stderr, "%zu checks of weight 6 or 7 in %d passes\n", checks.size(), passes);
    for (const Row& row : checks) {
        std::printf("    {{");
        bool first = true;
        for (int bit = 0; bit < LDPC_CODEWORD_BITS; ++bit) {
            if (!get(row, bit)) continue;
            std::printf(first ? "%d" : ", %d", bit);
            first = false;
        }
        std::printf("}},\n");
    }
    return 0;
}
