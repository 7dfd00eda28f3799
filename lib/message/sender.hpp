// Who sent a message, as a reception report names them: the call the
// message comes from, when it carries that call in full, and the sender's
// locator where the message gives one. A standard message comes from its
// second call (the first is the call addressed, or CQ, QRZ or DE); a message
// with one nonstandard call comes from that call when it calls CQ or when
// the hashed call is the one addressed. A sender known only by its hash, or
// a message that names no sender (free text), has none.
#pragma once

#include "payload.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace skedtone {

struct MessageSender {
    std::string call;     // as printed, with its /P or /R
    std::string locator;  // four characters, or empty
};

std::optional<MessageSender> sender_of(const Payload77& payload);

// Whether `call` (upper case) is one a message can carry in full as its
// sender: a standard call, with /P or /R or not, or a compound call such as
// PJ4/K1ABC. It is when "CQ CALL" packs to a message that sender_of gives
// back as CALL.
bool is_reportable_call(std::string_view call);

// Whether `text` is a Maidenhead locator of 4 characters (FN42) or 6
// (FN42HX), in either case.
bool is_locator(std::string_view text);

}  // namespace skedtone
