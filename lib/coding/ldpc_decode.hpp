// Soft decoding of the LDPC (174,91) code by belief propagation.
#pragma once

#include "ldpc.hpp"

#include <span>

namespace skedtone {

// The number of the code's 83 parity checks that `codeword` fails; 0 for a
// codeword of the code.
int count_failed_checks(const Codeword174& codeword);

struct LdpcDecoding {
    bool converged = false;  // every parity check holds
    int iterations = 0;      // used, up to the limit
    int failed_checks = 83;  // of the last hard decision
};

// Soft decisions that converge at all fail fewer than this many checks
// after a dozen rounds.
inline constexpr int LDPC_STALL_CHECKS = 25;

// Decodes 174 log-likelihood ratios (positive: the bit is more likely 0) by
// the sum-product algorithm on the sparse parity checks, up to
// `max_iterations` rounds, stopping as soon as the hard decision satisfies
// every check, or after a dozen rounds when more than `stall_checks` checks
// still fail. `codeword` gets the last hard decision either way; the CRC is
// the caller's to check (check_codeword).
LdpcDecoding decode_ldpc(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int max_iterations,
                         int stall_checks = LDPC_STALL_CHECKS);

}  // namespace skedtone
