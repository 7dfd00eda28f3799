/*
 * Reads the sending station's call and locator out of the packed bits, without going through the
 * printed message. The check for a reportable call packs a trial CQ and reads it back with the
 * same function, so both follow one set of rules. The locator check works on text alone.
 */
#include "message/sender.hpp"

#include "message/call_field.hpp"
#include "message/dispatch.hpp"
#include "message/layout.hpp"
#include "message/standard.hpp"
#include "message/unpack.hpp"

#include <algorithm>

namespace skedtone {

std::optional<MessageSender> sender_of(const Payload77& payload)
{
    const int type = payload_message_type(payload);
    if (type == 1 || type == 2) {
        const auto second = static_cast<std::uint32_t>(get_field(payload, SECOND_CALL_FIELD));
        // Only a standard call field spells out a call; any other kind leaves the sender unnamed.
        if (classify_call_field(second) != CallFieldKind::Standard) return std::nullopt;
        MessageSender sender;
        sender.call = unpack_call_field(second, get_field(payload, SECOND_SUFFIX_FIELD) != 0, type).data();
        // A locator, with or without the R of a roger: the sender's own.
        const auto grid = static_cast<std::uint32_t>(get_field(payload, GRID_FIELD));
        // Values from GRID_LIMIT up stand for an empty field, acknowledgements or reports. FN42
        // packs as 5 * 1800 + 13 * 100 + 42 = 10342, while RR73 is GRID_LIMIT + 3 and so gives no
        // locator.
        if (grid < static_cast<std::uint32_t>(GRID_LIMIT)) sender.locator = unpack_grid_word(grid).data();
        return sender;
    }
    if (type == 4) {
        const bool cq = get_field(payload, CQ_FLAG_FIELD) != 0;
        const bool hashed_second = get_field(payload, HASHED_SECOND_FIELD) != 0;
        // "FULL <hash> RRR" comes from the hashed call.
        if (!cq && hashed_second) return std::nullopt;
        return MessageSender{unpack_full_call(get_field(payload, FULL_CALL_FIELD)).data(), ""};
    }
    return std::nullopt;
}

bool is_reportable_call(std::string_view call)
{
    // The nonstandard packer tests a full call only for length and characters, so a plain word
    // could survive the round trip; hence the demand for a letter and a digit.
    const bool letter = std::any_of(call.begin(), call.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool digit = std::any_of(call.begin(), call.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!letter || !digit || call.find(' ') != std::string_view::npos) return false;
    Payload77 payload{};
    const std::string message = "CQ " + std::string(call);
    if (encode_message_text(payload, message.c_str()) != PackResult::Packed) return false;
    const std::optional<MessageSender> sender = sender_of(payload);
    // Free text yields no sender, and a call cut to its 11-character field comes back different,
    // so both fail here.
    return sender && sender->call == call;
}

bool is_locator(std::string_view text)
{
    const auto in = [](char c, char low, char high) {
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        return upper >= low && upper <= high;
    };
    // The length test comes first because the tests below index the characters directly.
    if (text.size() != 4 && text.size() != 6) return false;
    if (!in(text[0], 'A', 'R') || !in(text[1], 'A', 'R') || !in(text[2], '0', '9') || !in(text[3], '0', '9')) return false;
    return text.size() == 4 || (in(text[4], 'A', 'X') && in(text[5], 'A', 'X'));
}

}  // namespace skedtone
