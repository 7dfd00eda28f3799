/*
 * Numbers message characters by their place in an alphabet string, and supplies the exact text
 * tests and the field cutting. char_code and alphabet_characters look up the same table in
 * opposite directions, so reordering a string changes packing and unpacking alike. No function
 * keeps state, and apart from the position given to take_field, text pointers must not be null.
 */
#include "message/text.hpp"

#include <cstring>

namespace skedtone {

namespace {

// Digits and letters run on consecutive codes in every alphabet that has
// them; only upper-case letters belong to any alphabet.
constexpr const char* ALPHABET_CHARACTERS[] = {
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?",  // ALPHABET_42
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/",      // ALPHABET_38
    " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",       // ALPHABET_37
    " ABCDEFGHIJKLMNOPQRSTUVWXYZ",                 // ALPHABET_27
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",        // ALPHABET_36
    "0123456789",                                  // ALPHABET_10
};

}  // namespace

// The kind indexes the table unchecked, so the rows must stay in the order of the enum's values.
const char* alphabet_characters(AlphabetKind kind)
{
    return ALPHABET_CHARACTERS[kind];
}

int char_code(char c, AlphabetKind kind)
{
    // strchr also finds the terminating zero, which would yield a code one past the last, such as
    // 42 in ALPHABET_42.
    if (c == '\0') {
        return -1;
    }
    const char* characters = alphabet_characters(kind);
    const char* found = std::strchr(characters, c);
    return found != nullptr ? static_cast<int>(found - characters) : -1;
}

bool has_prefix(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool has_suffix(const char* text, const char* suffix)
{
    const std::size_t text_length = std::strlen(text);
    const std::size_t suffix_length = std::strlen(suffix);
    return suffix_length <= text_length &&
           std::memcmp(text + (text_length - suffix_length), suffix, suffix_length) == 0;
}

bool text_equals(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

bool char_in_range(char c, char low, char high)
{
    const auto value = static_cast<signed char>(c);
    return static_cast<signed char>(low) <= value && value <= static_cast<signed char>(high);
}

bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_blank(char c)
{
    return c == ' ';
}

int parse_signed_decimal(const char* text, int limit)
{
    const bool negative = text[0] == '-';
    int index = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    int value = 0;
    // With a limit of 3, "-157" gives -15 while "157" gives 157, because the sign uses up one
    // place.
    while (index < limit && is_decimal_digit(text[index])) {
        value = value * 10 + (text[index] - '0');
        ++index;
    }
    return negative ? -value : value;
}

const char* take_field(std::span<char> field, const char* position)
{
    std::fill(field.begin(), field.end(), '\0');
    if (position == nullptr) return nullptr;
    const std::size_t keep = field.empty() ? 0 : field.size() - 1;
    std::size_t length = 0;
    // The length keeps counting past the cut, so an overlong field is skipped whole and its tail
    // does not become the next field.
    while (position[length] != '\0' && !is_blank(position[length])) {
        if (length < keep) {
            field[length] = position[length];
        }
        ++length;
    }
    position += length;
    while (is_blank(*position)) {
        ++position;
    }
    return position;
}

}  // namespace skedtone
