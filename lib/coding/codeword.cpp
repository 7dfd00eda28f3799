/*
 * Builds a codeword from a payload, and judges a received one by encoding its message bits again
 * and comparing.
 */
#include "coding/codeword.hpp"

#include <algorithm>

namespace skedtone {

void encode_codeword(const Payload77& payload, Codeword174& codeword)
{
    Message91 message;
    append_crc14(payload, message);
    encode_ldpc(message, codeword);
}

CodewordCheck check_codeword(const Codeword174& codeword, Payload77& payload, std::uint16_t& crc)
{
    // The message bits are the codeword's first 91: the payload and its CRC.
    Message91 message{};
    std::copy_n(codeword.begin(), message.size(), message.begin());
    // 91 bits fill 11 bytes and 3 bits; the other five copied here are parity.
    message[11] &= 0xE0;
    std::copy_n(message.begin(), payload.size(), payload.begin());
    payload[9] &= 0xF8;
    crc = crc14_of(message);

    Codeword174 recoded;
    encode_ldpc(message, recoded);
    // Whole bytes are compared, so a set bit 174 or 175 fails too.
    if (recoded != codeword) return CodewordCheck::ParityFails;
    return crc14_syndrome(message) == 0 ? CodewordCheck::Valid : CodewordCheck::CrcFails;
}

}  // namespace skedtone
