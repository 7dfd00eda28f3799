#include "message/free_text.hpp"

#include "message/layout.hpp"
#include "message/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace skedtone {

PackResult encode_free_text(Payload77& payload, const char* text)
{
    if (text == nullptr) return PackResult::Refused;
    const std::size_t length = std::strlen(text);
    if (length > FREE_TEXT_LENGTH) {
        return PackResult::Refused;
    }

    // The 13 characters are the digits of a base-42 number, first character
    // most significant. It stays below 42^13 < 2^71, so nine bytes hold it,
    // N[0] most significant, and the arithmetic needs only 16-bit steps.
    std::array<std::uint8_t, 9> number{};
    for (std::size_t i = 0; i < FREE_TEXT_LENGTH; ++i) {
        const char c = i < length ? text[i] : ' ';
        const int code = char_code(c, ALPHABET_42);
        if (code < 0) {
            return PackResult::Refused;
        }
        unsigned carry = static_cast<unsigned>(code);
        for (std::size_t j = number.size(); j-- > 0;) {
            const unsigned sum = number[j] * 42u + carry;
            number[j] = static_cast<std::uint8_t>(sum & 0xFFu);
            carry = sum >> 8;
        }
    }

    // The 71-bit number fills the text-number field, bits 0-70: the payload
    // bytes are the number shifted left by one bit. Subtype 0 and message
    // type 0 follow.
    static_assert(TEXT_NUMBER_FIELD.first_bit == 0 && TEXT_NUMBER_FIELD.width == 71);
    Payload77 packed{};
    for (std::size_t j = 0; j + 1 < number.size(); ++j) {
        packed[j] = static_cast<std::uint8_t>((number[j] << 1) | (number[j + 1] >> 7));
    }
    packed[8] = static_cast<std::uint8_t>(number[8] << 1);
    put_field(packed, SUBTYPE_FIELD, 0);
    put_field(packed, MESSAGE_TYPE_FIELD, 0);
    payload = packed;
    return PackResult::Packed;
}

}  // namespace skedtone
