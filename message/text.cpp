/*
 * Numbers characters within the message alphabets and tests texts byte by byte. char_code first
 * tries the numbering shared by the three largest alphabets, then adds their extra signs; the
 * smaller alphabets are numbered separately. Letters and digits are told by explicit ranges, so
 * the locale has no influence. No state is kept between calls, and whole texts must be
 * zero-terminated.
 */
#include "message/text.hpp"

#include <cstring>

namespace skedtone {

namespace {

bool is_upper_letter(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Space 0, digits 1-10, letters 11-36: the common core of the three largest
// alphabets.
int space_digit_letter_code(char c)
{
    if (c == ' ') return 0;
    if (is_decimal_digit(c)) return 1 + (c - '0');
    if (is_upper_letter(c)) return 11 + (c - 'A');
    return -1;
}

// Free text's five signs follow the letters, in this order.
constexpr char FREE_TEXT_SIGNS[] = "+-./?";

}  // namespace

int char_code(char c, AlphabetKind kind)
{
    const int core = space_digit_letter_code(c);
    switch (kind) {
    case ALPHABET_42:
        if (core >= 0) return core;
        // strchr also finds the terminating zero, which would give '\0' the code 42, one past the
        // alphabet. For '/', at index 3, the result is 40.
        if (c != '\0') {
            if (const char* sign = std::strchr(FREE_TEXT_SIGNS, c)) {
                return 37 + static_cast<int>(sign - FREE_TEXT_SIGNS);
            }
        }
        return -1;
    case ALPHABET_38:
        if (core >= 0) return core;
        return c == '/' ? 37 : -1;
    case ALPHABET_37:
        return core;
    case ALPHABET_27:
        if (c == ' ') return 0;
        return is_upper_letter(c) ? 1 + (c - 'A') : -1;
    case ALPHABET_36:
        if (is_decimal_digit(c)) return c - '0';
        return is_upper_letter(c) ? 10 + (c - 'A') : -1;
    case ALPHABET_10:
        return is_decimal_digit(c) ? c - '0' : -1;
    }
    return -1;
}

bool has_prefix(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool has_suffix(const char* text, const char* suffix)
{
    const std::size_t text_length = std::strlen(text);
    const std::size_t suffix_length = std::strlen(suffix);
    // The length test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return suffix_length <= text_length &&
           std::memcmp(text + (text_length - suffix_length), suffix, suffix_length) == 0;
}

bool text_equals(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

bool char_in_range(char c, char low, char high)
{
    // Plain char is unsigned on some platforms; the cast makes byte 0xE9 count as -23 on all of
    // them.
    const auto value = static_cast<signed char>(c);
    return static_cast<signed char>(low) <= value && value <= static_cast<signed char>(high);
}

bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c)
{
    return is_upper_letter(c) || (c >= 'a' && c <= 'z');
}

bool is_blank(char c)
{
    return c == ' ';
}

// "-15" gives -15 with limit 3 but -1 with limit 2. Up to nine digits fit the int.
int parse_signed_decimal(const char* text, int limit)
{
    const bool negative = text[0] == '-';
    int index = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int value = 0;
    while (index < limit && is_decimal_digit(text[index])) {
        value = value * 10 + (text[index] - '0');
        ++index;
    }
    return negative ? -value : value;
}

}  // namespace skedtone
