// Message types 1 and 2: two calls and a grid locator, a signal report or an
// acknowledgement.
#pragma once

#include "payload.hpp"

#include <cstdint>

namespace skedtone {

// The number of 4-character grid locators (18 x 18 x 10 x 10). Grid field
// values above it stand for the acknowledgements and the signal reports.
inline constexpr std::int32_t GRID_LIMIT = 32400;

// True when the text begins with a 4-character grid locator: two letters A
// to R, then two digits. What follows them is not looked at.
bool starts_with_grid_locator(const char* text);

enum class StandardResult : int {
    Packed = 0,
    FirstFieldRefused = 1,   // the first field is no call or token
    SecondFieldRefused = 2,  // the second field is none, or a CQ names a compound call
    MixedSuffixes = 3,       // one call ends with /P and the other with /R
};

// Packs a standard message from its first, second and third fields; `third`
// may be null or empty when the message has no grid, report or
// acknowledgement. Fills the payload only when the result is Packed; a null
// first or second field is refused.
StandardResult encode_type1_message(Payload77& payload, const char* first, const char* second, const char* third);

}  // namespace skedtone
