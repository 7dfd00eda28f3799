// Message type 4: one call sent in full (up to 11 characters, compound calls
// included) beside a 12-bit hash of the other call or a CQ.
#pragma once

#include "message/payload.hpp"

namespace skedtone {

// Packs a message with one nonstandard call from its three fields. A call in
// angle brackets, "<Q9XYZ>", is the one sent as a hash. Returns 0 when the
// payload is filled; otherwise 1 (the hashed call is too short or invalid) or
// 2 (the full call is), and leaves the payload untouched.
int encode_type4_message(Payload77& payload, const char* first, const char* second, const char* third);

}  // namespace skedtone
