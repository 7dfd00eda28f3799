// Character alphabets and the byte-for-byte text tests shared by every packer.
//
// Texts are zero-terminated 8-bit strings. Nothing is case-folded or trimmed:
// "cq" is not "CQ", and only the space character separates fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// The text with every byte below 0x20 or above 0x7E written as \xNN, for
// showing typed or file-borne text on a terminal without letting a byte of
// it through raw.
std::string escape_bytes(std::string_view text);

// Bytes as "00 0A FF", as the tools show payloads and codewords.
std::string hex_bytes(const unsigned char* bytes, std::size_t count);

}  // namespace skedtone
