// Message type 4: one call sent in full (up to 11 characters, compound calls
// included) beside a 12-bit hash of the other call or a CQ.
#pragma once

#include "payload.hpp"

namespace skedtone {

enum class NonstandardResult : int {
    Packed = 0,
    HashedCallRefused = 1,  // the call to hash is shorter than 3 characters or invalid
    FullCallRefused = 2,    // the call to send in full is
};

// Packs a message with one nonstandard call from its three fields. A call in
// angle brackets, "<Q9XYZ>", is the one sent as a hash. Fills the payload only
// when the result is Packed; a null field counts as empty.
NonstandardResult encode_type4_message(Payload77& payload, const char* first, const char* second, const char* third);

}  // namespace skedtone
