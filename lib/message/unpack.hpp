// The inverse of the packers: what a receiver prints for a payload.
//
// A hashed call cannot be read back from its hash alone: it shows as "<...>",
// as on a receiver that has not heard the call in full.
#pragma once

#include "payload.hpp"

#include <array>
#include <cstdint>

namespace skedtone {

// Zero-terminated text of one unpacked message or of one of its parts.
using MessageText = std::array<char, 48>;

inline constexpr char HASHED_CALL_TEXT[] = "<...>";

enum class UnpackResult : int {
    Unpacked = 0,
    UnknownType = -1,  // a message type or subtype that skedtone does not produce
};

// The message as a receiver prints it, words separated by single spaces;
// `text` is empty unless the result is Unpacked.
UnpackResult unpack_message(const Payload77& payload, MessageText& text);

// A 28-bit call field with its suffix flag, as printed in a message of type 1
// (suffix "/R") or 2 (suffix "/P"). Values that no packer produces print as
// "<?>".
MessageText unpack_call_field(std::uint32_t field, bool suffix, int message_type);

// The 16-bit grid word (R flag and grid field): a locator, "RRR", "RR73",
// "73", a report such as "-10" or "R+05", or "" for none.
MessageText unpack_grid_word(std::uint32_t grid_word);

// The 58-bit base-38 full call of message type 4, without its leading spaces.
MessageText unpack_full_call(std::uint64_t value);

// The 71-bit text number of free text, without the trailing spaces that fill
// it up to 13 characters.
MessageText unpack_free_text(const Payload77& payload);

}  // namespace skedtone
