// Ordered-statistics decoding of the LDPC (174,91) code: a second chance for
// soft decisions that belief propagation could not resolve.
#pragma once

#include "ldpc.hpp"

#include <span>

namespace skedtone {

struct OsdDecoding {
    bool found = false;     // a codeword whose CRC holds
    float discrepancy = 0;  // the summed reliability of the bits it flips against the hard decision
};

// Takes the 91 most reliable independent positions of the soft decisions
// (`llr`, positive: bit 0) as the information set, encodes their hard
// decision, and tries that codeword with every single and, among the
// `pair_depth` least reliable of those positions, every pair of them
// flipped. Of the codewords whose CRC-14 holds, the one closest to the soft
// decisions is the result.
OsdDecoding decode_osd(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int pair_depth);

}  // namespace skedtone
