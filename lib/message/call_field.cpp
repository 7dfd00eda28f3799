#include "message/call_field.hpp"

#include "message/text.hpp"

#include <array>
#include <cstring>

namespace skedtone {

namespace {

// A CQ modifier is read only from a field shorter than this; a longer text
// that begins with "CQ " is treated as a call.
constexpr std::size_t CQ_FIELD_LIMIT = 8;

constexpr int CALLSIGN_HASH_LENGTH = 11;

}  // namespace

CallFieldKind classify_call_field(std::uint32_t field)
{
    if (field == CALL_FIELD_DE) return CallFieldKind::De;
    if (field == CALL_FIELD_QRZ) return CallFieldKind::Qrz;
    if (field == CALL_FIELD_CQ) return CallFieldKind::Cq;
    if (field < static_cast<std::uint32_t>(FIRST_CQ_LETTERS_CALL)) return CallFieldKind::CqNumber;
    if (field < static_cast<std::uint32_t>(FIRST_UNUSED_CALL)) return CallFieldKind::CqLetters;
    if (field < static_cast<std::uint32_t>(FIRST_HASHED_CALL)) return CallFieldKind::Unused;
    if (field < static_cast<std::uint32_t>(FIRST_STANDARD_CALL)) return CallFieldKind::Hashed;
    return CallFieldKind::Standard;
}

std::int32_t encode_base_call(const char* text, int length)
{
    // A text shorter than `length` has no `length` characters to read.
    if (text == nullptr || length <= 2 || std::strlen(text) < static_cast<std::size_t>(length)) {
        return -1;
    }

    // Calls are aligned so that the call area digit lands in position 2.
    // Two historical prefixes are mapped into the form first: 3DA0 (Eswatini)
    // becomes 3D0 and 3X (Guinea) becomes Q.
    std::array<char, 6> form;
    form.fill(' ');
    const auto place = [&](std::size_t at, const char* from, int count) {
        std::memcpy(form.data() + at, from, static_cast<std::size_t>(count));
    };
    if (has_prefix(text, "3DA0") && length >= 5 && length <= 7) {
        place(0, "3D0", 3);
        place(3, text + 4, length - 4);
    } else if (has_prefix(text, "3X") && is_ascii_letter(text[2]) && length <= 7) {
        form[0] = 'Q';
        place(1, text + 2, length - 2);
    } else if (is_decimal_digit(text[2]) && length <= 6) {
        place(0, text, length);
    } else if (is_decimal_digit(text[1]) && length <= 5) {
        place(1, text, length);
    }

    std::int32_t number = 0;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const int code = char_code(form[i], STANDARD_CALL_ALPHABETS[i]);
        if (code < 0) {
            return -1;
        }
        number = number * STANDARD_CALL_RADICES[i] + code;
    }
    return number;
}

std::int32_t encode_cq_modifier(const char* text)
{
    if (text == nullptr || !has_prefix(text, "CQ ")) return -1;
    int digits = 0;
    int letters = 0;
    std::int32_t number = 0;
    std::int32_t letter_value = 0;
    for (int i = 3; i < 8 && text[i] != '\0' && !is_blank(text[i]); ++i) {
        const char c = text[i];
        if (is_decimal_digit(c)) {
            number = number * 10 + (c - '0');
            ++digits;
        } else if (char_in_range(c, 'A', 'Z')) {
            letter_value = letter_value * 27 + (c - 'A' + 1);
            ++letters;
        } else {
            return -1;
        }
    }
    if (digits == 3 && letters == 0) {
        return number;
    }
    if (digits > 0 || letters > 4) {
        return -1;
    }
    return 1000 + letter_value;
}

std::optional<std::uint32_t> call_hash(const char* text, int bits)
{
    if (text == nullptr || bits < 1 || bits > 32) return std::nullopt;
    // Reading stops at the end of the text; the missing characters count as
    // spaces, which are code 0.
    std::uint64_t value = 0;
    bool ended = false;
    for (int i = 0; i < CALLSIGN_HASH_LENGTH; ++i) {
        ended = ended || text[i] == '\0';
        const int code = char_code(ended ? ' ' : text[i], ALPHABET_38);
        if (code < 0) {
            return std::nullopt;
        }
        value = value * 38u + static_cast<std::uint64_t>(code);
    }
    // The product wraps modulo 2^64 by design; its top bits are the hash.
    const std::uint64_t product = value * HASH_MULTIPLIER;
    return static_cast<std::uint32_t>(product >> (64 - bits));
}

std::int32_t encode_call_field(const char* text, bool& suffix)
{
    suffix = false;
    if (text == nullptr) return -1;
    if (text_equals(text, "DE")) return CALL_FIELD_DE;
    if (text_equals(text, "QRZ")) return CALL_FIELD_QRZ;
    if (text_equals(text, "CQ")) return CALL_FIELD_CQ;

    const std::size_t length = std::strlen(text);
    if (has_prefix(text, "CQ ") && length < CQ_FIELD_LIMIT) {
        const std::int32_t modifier = encode_cq_modifier(text);
        return modifier < 0 ? -1 : FIRST_CQ_MODIFIER_CALL + modifier;
    }

    int call_length = static_cast<int>(length);
    if (has_suffix(text, "/P") || has_suffix(text, "/R")) {
        suffix = true;
        call_length -= 2;
    }
    const std::int32_t number = encode_base_call(text, call_length);
    if (number >= 0) {
        return FIRST_STANDARD_CALL + number;
    }

    // A call that cannot be numbered travels as a hash of its whole text,
    // suffix included, so the suffix flag does not apply to it.
    if (length >= 3 && length <= CALLSIGN_HASH_LENGTH) {
        if (const auto hash = call_hash(text, 22)) {
            suffix = false;
            return FIRST_HASHED_CALL + static_cast<std::int32_t>(*hash);
        }
    }
    return -1;
}

}  // namespace skedtone
