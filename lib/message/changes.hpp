// What receivers will read against what was typed: every way in which a
// packed message differs from its text, for programs that warn their user.
#pragma once

#include "dispatch.hpp"
#include "payload.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace skedtone {

enum class MessageChangeKind {
    EmptyMessage,             // nothing but blanks was typed: a blank free-text message goes out
    WordCut,                  // a word was longer than its field and was cut
    HashedCall,               // a call goes out as a 22-bit or 12-bit hash
    CallReadsDifferently,     // a numbered call reads as another (3X, 3DA0 prefixes)
    LocatorCut,               // a 6-character locator goes out as its first 4 characters
    ThirdFieldReinterpreted,  // a third field that is no locator, acknowledgement or report was read as a report
    BracketsIgnored,          // a bracketed call goes out in full: only one call can be hashed
    CqModifierDropped,        // a message with a nonstandard call carries no CQ modifier
    ThirdFieldDropped,        // such a message carries no grid or report
    ReadsDifferently,         // receivers read a text other than the one typed
};

// A stable identifier of each kind, such as "hashed-call".
const char* message_change_name(MessageChangeKind kind);

struct MessageChange {
    MessageChangeKind kind;
    // The message field concerned (0, 1 or 2, as in DispatchRecord::fields);
    // -1 for a change of the whole message.
    int field;
};

inline constexpr std::size_t MAX_MESSAGE_CHANGES = 8;

struct MessageChanges {
    std::array<MessageChange, MAX_MESSAGE_CHANGES> items{};
    std::size_t count = 0;

    // A view into this object: never of a temporary, which a range-for over
    // find_message_changes(...).list() would leave dangling.
    std::span<const MessageChange> list() const& { return std::span(items).first(count); }
    std::span<const MessageChange> list() && = delete;
};

// The changes of a text that dispatch_message_text packed into `payload`
// with `record`, in the order a reader meets them. A text that was refused
// (or a null one) has none.
MessageChanges find_message_changes(const char* text, const DispatchRecord& record, const Payload77& payload);

// What receivers read of `text` where it is not the text as typed (a call
// that goes out hashed reads as <...>, a word cut short); empty when they
// read what was typed, and for a text that cannot be packed.
std::string read_otherwise(const char* text);

// The words for it, as the tools say them: "TEXT" goes out as receivers
// read it: "READ". `shown` and `read` as they are to be shown.
std::string goes_out_as(std::string_view shown, std::string_view read);

}  // namespace skedtone
