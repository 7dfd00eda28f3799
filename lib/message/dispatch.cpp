/*
 * Splits a typed message into up to three words and offers them to the packers in turn: standard,
 * then nonstandard, then free text. The structured packers see the cut fields, while free text
 * gets the whole original text. The record keeps what each attempt returned, and
 * encode_message_text runs the same path and discards it.
 */
#include "message/dispatch.hpp"

#include "message/call_field.hpp"
#include "message/free_text.hpp"
#include "message/nonstandard.hpp"
#include "message/standard.hpp"
#include "message/text.hpp"

#include <algorithm>
#include <cstring>

namespace skedtone {

const char* split_message_text(const char* text, MessageFields& fields)
{
    fields = MessageFields{};
    const auto word_length = [](const char* from) { return std::strcspn(from, " "); };
    const char* position = text;
    if (has_prefix(text, "CQ ")) {
        // "CQ DX", "CQ 123" and the like form one field with their modifier;
        // any other word after "CQ " is the second field.
        fields.first[0] = 'C';
        fields.first[1] = 'Q';
        // Only the "CQ" counts here; with an accepted modifier the length spans both words, so "CQ
        // DX" gives 3 + 2 = 5. Each length is measured before take_field moves the position on.
        fields.source_lengths[0] = 2;
        position = text + 3;
        if (encode_cq_modifier(text) >= 0) {
            fields.first[2] = ' ';
            fields.source_lengths[0] = 3 + word_length(position);
            position = take_field(std::span(fields.first).subspan(3), position);
        }
    } else {
        fields.source_lengths[0] = word_length(position);
        position = take_field(fields.first, position);
    }
    fields.source_lengths[1] = word_length(position);
    position = take_field(fields.second, position);
    fields.source_lengths[2] = word_length(position);
    return take_field(fields.third, position);
}

PackResult dispatch_message_text(Payload77& payload, const char* text, DispatchRecord& record)
{
    // Clears results left by an earlier text, so an unset optional means that packer was not
    // tried. The reference `f` below sees the fields once the split fills them.
    record = DispatchRecord{};
    if (text == nullptr) return PackResult::Refused;
    const MessageFields& f = record.fields;
    // A fourth word has no field to go in, so the structured packers are skipped. "Q1ABC Q9XYZ
    // RR73 TU" then reaches free text, which refuses its 19 characters.
    record.text_left_over = *split_message_text(text, record.fields) != '\0';
    if (!record.text_left_over) {
        record.standard_result = encode_type1_message(payload, f.first.data(), f.second.data(), f.third.data());
        if (*record.standard_result == StandardResult::Packed) {
            record.packer = MessagePacker::Standard;
            return PackResult::Packed;
        }
        // Any standard refusal leads here, and the payload is still as the caller passed it, since
        // each packer assigns it only on success.
        record.nonstandard_result = encode_type4_message(payload, f.first.data(), f.second.data(), f.third.data());
        if (*record.nonstandard_result == NonstandardResult::Packed) {
            record.packer = MessagePacker::Nonstandard;
            return PackResult::Packed;
        }
    }
    record.packer = MessagePacker::FreeText;
    return encode_free_text(payload, text);
}

PackResult encode_message_text(Payload77& payload, const char* text)
{
    DispatchRecord record;
    return dispatch_message_text(payload, text, record);
}

std::string cannot_pack(std::string_view shown, PackResult result)
{
    return "cannot pack message \"" + std::string(shown) + "\" (rc=" + std::to_string(static_cast<int>(result)) + ")";
}

}  // namespace skedtone
