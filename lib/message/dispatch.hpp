// The one entry point of message packing: cut the text into fields and offer
// them to the packers in the protocol's order of preference.
#pragma once

#include "nonstandard.hpp"
#include "payload.hpp"
#include "standard.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace skedtone {

// The three fields of a message text: a call of up to 11 characters in each
// of the first two, and a longer third so that an over-long word there is
// still recognisably cut. A missing field is empty.
struct MessageFields {
    std::array<char, 12> first{};
    std::array<char, 12> second{};
    std::array<char, 20> third{};
    // The length of the text each field was taken from: longer than the
    // field's text when a word was cut to fit.
    std::array<std::size_t, 3> source_lengths{};
};

enum class MessagePacker { Standard, Nonstandard, FreeText };

// What encode_message_text did with one text, for tools that explain it.
struct DispatchRecord {
    MessageFields fields;
    // Text remained after the third field, so the text went straight to free text.
    bool text_left_over = false;
    // The results of the structured packers, where they were tried.
    std::optional<StandardResult> standard_result;
    std::optional<NonstandardResult> nonstandard_result;
    // The packer whose result is the result.
    MessagePacker packer = MessagePacker::FreeText;
};

// Cuts `text` into its three fields; returns the position where reading
// stopped, the end of the text unless more than three fields were given.
const char* split_message_text(const char* text, MessageFields& fields);

// encode_message_text, recording in `record` how it got to its result.
PackResult dispatch_message_text(Payload77& payload, const char* text, DispatchRecord& record);

// Packs `text` as a standard message (types 1 and 2), else as a message with
// one nonstandard call (type 4), else as free text (type 0). Refused when even
// free text refuses the text, and for a null text; the payload is then left
// untouched.
PackResult encode_message_text(Payload77& payload, const char* text);

// The words for a text that cannot be packed, as the tools say them (the
// encoder says its own): cannot pack message "TEXT" (rc=5). `shown` is the
// text as it is to be shown, its bytes escaped where a terminal needs it.
std::string cannot_pack(std::string_view shown, PackResult result = PackResult::Refused);

}  // namespace skedtone
