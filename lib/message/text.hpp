// Character alphabets and the byte-for-byte text tests shared by every packer,
// and the cutting of a text into fields. Internal to message packing.
//
// Texts are zero-terminated 8-bit strings. Nothing is case-folded or trimmed:
// "cq" is not "CQ", and only the space character separates fields.
#pragma once

#include <array>
#include <span>

namespace skedtone {

// The six alphabets in which message characters are numbered; each name gives
// the number of codes in it.
enum AlphabetKind : int {
    ALPHABET_42 = 0,  // free text: space, 0-9, A-Z, + - . / ?
    ALPHABET_38 = 1,  // callsign hash and full nonstandard call: space, 0-9, A-Z, /
    ALPHABET_37 = 2,  // standard call position 0: space, 0-9, A-Z
    ALPHABET_27 = 3,  // standard call positions 3-5: space, A-Z
    ALPHABET_36 = 4,  // standard call position 1: 0-9, A-Z
    ALPHABET_10 = 5,  // standard call position 2: 0-9
};

// The characters of an alphabet in code order: code i is character i.
const char* alphabet_characters(AlphabetKind kind);

// The alphabets of the six positions of a standard call, whose radices are
// STANDARD_CALL_RADICES.
inline constexpr std::array<AlphabetKind, 6> STANDARD_CALL_ALPHABETS = {
    ALPHABET_37, ALPHABET_36, ALPHABET_10, ALPHABET_27, ALPHABET_27, ALPHABET_27,
};

// The code of `c` in the alphabet `kind`, or -1 when `c` does not belong to it.
int char_code(char c, AlphabetKind kind);

bool has_prefix(const char* text, const char* prefix);
bool has_suffix(const char* text, const char* suffix);
bool text_equals(const char* a, const char* b);

// low <= c <= high, all three compared as signed 8-bit values.
bool char_in_range(char c, char low, char high);
bool is_decimal_digit(char c);
// A-Z and a-z.
bool is_ascii_letter(char c);
// The space character only: tabs and other white space belong to a field.
bool is_blank(char c);

// An optional leading '+' or '-', then decimal digits while the index stays
// below `limit` (the sign counts towards it). No digit at all gives 0.
int parse_signed_decimal(const char* text, int limit);

// Copies the field that starts at `position` (up to the next space or the
// end of the text) into `field`, cut to field.size() - 1 characters and
// zero-filled to the end of the buffer. Returns the position after the field
// and the spaces behind it: the start of the next field, or the end. An empty
// `field` takes nothing; the field is skipped all the same. A null
// `position` gives an empty field and nullptr.
const char* take_field(std::span<char> field, const char* position);

}  // namespace skedtone
