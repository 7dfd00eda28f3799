// The 28-bit call field of a standard message: tokens, CQ forms, standard
// calls and hashed calls, and the callsign hash itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace skedtone {

// Call field values 0-2 are the tokens DE, QRZ and CQ; 3-1002 a CQ with a
// three-digit number; 1003-532443 a CQ with up to four letters. Hashed calls
// start at FIRST_HASHED_CALL, and the 2^22 possible hashes exactly fill the
// range up to FIRST_STANDARD_CALL, where the numbered calls begin.
inline constexpr std::int32_t CALL_FIELD_DE = 0;
inline constexpr std::int32_t CALL_FIELD_QRZ = 1;
inline constexpr std::int32_t CALL_FIELD_CQ = 2;
inline constexpr std::int32_t FIRST_CQ_MODIFIER_CALL = 3;
// Modifier values 1000 and up are letters; 27^4 letter values follow them.
inline constexpr std::int32_t FIRST_CQ_LETTERS_CALL = FIRST_CQ_MODIFIER_CALL + 1000;
inline constexpr std::int32_t FIRST_UNUSED_CALL = FIRST_CQ_LETTERS_CALL + 531441;
inline constexpr std::int32_t FIRST_HASHED_CALL = 2063592;
inline constexpr std::int32_t FIRST_STANDARD_CALL = FIRST_HASHED_CALL + (1 << 22);
inline constexpr std::uint64_t HASH_MULTIPLIER = 47055833459u;

// A standard call has six positions, each numbered in its own alphabet
// (STANDARD_CALL_ALPHABETS); the number is their mixed-radix value, position
// 0 most significant.
inline constexpr std::array<std::int32_t, 6> STANDARD_CALL_RADICES = {37, 36, 10, 27, 27, 27};

// The ranges of call field values, in increasing order.
enum class CallFieldKind {
    De,         // the token DE
    Qrz,        // the token QRZ
    Cq,         // a plain CQ
    CqNumber,   // CQ with a three-digit number
    CqLetters,  // CQ with up to four letters
    Unused,     // values no packer produces
    Hashed,     // the 22-bit hash of a call
    Standard,   // a numbered standard call
};

CallFieldKind classify_call_field(std::uint32_t field);

// The call field of one message field, or -1 when it is neither a valid call
// nor a token. `suffix` is always written: true for a numbered call written
// with "/P" or "/R", whose suffix is then not part of the number.
std::int32_t encode_call_field(const char* text, bool& suffix);

// The standard-call number (0-262177559) of the first `length` characters of
// `text`, or -1 when they are no standard call.
std::int32_t encode_base_call(const char* text, int length);

// The modifier value of the word after "CQ " (0-999 for three digits, 1000 plus
// the base-27 letter value for up to four letters), or -1. `text` begins with
// "CQ " and may be a whole message: only the word right after it is read.
std::int32_t encode_cq_modifier(const char* text);

// The top `bits` (12 or 22; any of 1-32 is computed) of the 64-bit product of
// the text's base-38 value and HASH_MULTIPLIER. The first 11 characters are
// used, padded with spaces; nothing when one of them is outside ALPHABET_38,
// for a null text, or for `bits` outside 1-32.
std::optional<std::uint32_t> call_hash(const char* text, int bits);

}  // namespace skedtone
