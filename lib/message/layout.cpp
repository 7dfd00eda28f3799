/*
 * Selects one of the constant field tables from the payload's type bits; the span views static
 * storage, so it stays valid.
 */
#include "message/layout.hpp"

namespace skedtone {

std::span<const PayloadField> payload_layout(const Payload77& payload)
{
    switch (get_field(payload, MESSAGE_TYPE_FIELD)) {
    case 0:
        if (get_field(payload, SUBTYPE_FIELD) == 0) return FREE_TEXT_LAYOUT;
        break;
    case 1:
    case 2: return STANDARD_LAYOUT;
    case 4: return NONSTANDARD_LAYOUT;
    default: break;
    }
    return {};
}

}  // namespace skedtone
