// The one entry point of message packing: cut the text into fields and offer
// them to the packers in the protocol's order of preference.
#pragma once

#include "message/payload.hpp"

#include <span>

namespace skedtone {

// Copies the field that starts at `position` (up to the next space or the
// end of the text) into `field`, cut to field.size() - 1 characters and
// zero-filled to the end of the buffer. Returns the position after the field
// and the spaces behind it: the start of the next field, or the end.
const char* take_field(std::span<char> field, const char* position);

// Packs `text` as a standard message (types 1 and 2), else as a message with
// one nonstandard call (type 4), else as free text (type 0). Returns 0 when
// the payload is filled, 5 when even free text refuses the text.
int encode_message_text(Payload77& payload, const char* text);

}  // namespace skedtone
