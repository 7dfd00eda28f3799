// The codeword of a payload, and the checks a received codeword must pass.
#pragma once

#include "crc14.hpp"
#include "ldpc.hpp"

namespace skedtone {

// Appends the CRC-14 to the payload and LDPC-encodes the 91 bits. The
// payload is coded as given: FT4 whitens it before (see make_tones).
void encode_codeword(const Payload77& payload, Codeword174& codeword);

enum class CodewordCheck {
    Valid,        // every parity check holds and the CRC matches
    ParityFails,  // the 83 parity bits are not those of the 91 message bits
    CrcFails,     // the parity holds, but the CRC is not that of the payload
};

// Checks a codeword as it was read from the air. `payload` gets its 77
// payload bits (bits 77-79 zero) and `crc` the 14 bits it carries, whatever
// the verdict, so that a tool can show what failed.
CodewordCheck check_codeword(const Codeword174& codeword, Payload77& payload, std::uint16_t& crc);

}  // namespace skedtone
