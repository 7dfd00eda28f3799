// Message type 0, subtype 0: up to 13 characters of free text.
#pragma once

#include "message/payload.hpp"

namespace skedtone {

// The most characters a free-text message carries; shorter texts are filled
// up with spaces at their end.
inline constexpr int FREE_TEXT_LENGTH = 13;

// Packs `text` as free text. Returns 0 when the payload is filled, 5 when the
// text has more than 13 characters or one outside ALPHABET_42; the payload is
// then left untouched.
int encode_free_text(Payload77& payload, const char* text);

}  // namespace skedtone
