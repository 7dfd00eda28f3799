// Message type 0, subtype 0: up to 13 characters of free text.
#pragma once

#include "payload.hpp"

namespace skedtone {

// The most characters a free-text message carries; shorter texts are filled
// up with spaces at their end.
inline constexpr int FREE_TEXT_LENGTH = 13;

// Packs `text` as free text. Refuses a text of more than 13 characters, one
// with a character outside ALPHABET_42, and a null text; the payload is then
// left untouched.
PackResult encode_free_text(Payload77& payload, const char* text);

}  // namespace skedtone
