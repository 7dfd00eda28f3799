// Ordered-statistics decoding of the LDPC (174,91) code: a second chance for
// soft decisions that belief propagation could not resolve.
#pragma once

#include "ldpc.hpp"

#include <span>

namespace skedtone {

struct OsdDecoding {
    bool found = false;     // a codeword whose CRC holds
    float discrepancy = 0;  // the summed reliability of the bits it flips against the hard decision
    // Of every codeword tried, CRC or not: the lowest discrepancy and the
    // next one above it. A codeword that the signal carries is the closest
    // of all, and far closer than any other; one that noise yields is a
    // candidate that happened to pass the CRC, among others as close.
    float best_discrepancy = 0;
    float runner_up_discrepancy = 0;
};

// Takes the 91 most reliable independent positions of the soft decisions
// (`llr`, positive: bit 0) as the information set, encodes their hard
// decision, and tries that codeword with every single and, among the
// `pair_depth` least reliable of those positions, every pair of them
// flipped. Of the codewords whose CRC-14 holds, the one closest to the soft
// decisions is the result; the closest two of all tell how it stands among
// the rest.
OsdDecoding decode_osd(std::span<const float, LDPC_CODEWORD_BITS> llr, Codeword174& codeword, int pair_depth);

}  // namespace skedtone
