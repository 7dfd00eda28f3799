/*
 * Compares a typed message with what its packed payload reads as, and lists the differences.
 * find_message_changes unpacks the payload, looks for empty text and shortened words, runs the
 * checks that belong to the packer named in the dispatch record, and ends with a word-by-word
 * comparison of the whole text. read_otherwise does the packing too and starts from the text
 * alone. The record and the payload must come from the same dispatch of that text, since fields of
 * one are checked against bits of the other.
 */
#include "message/changes.hpp"

#include "message/call_field.hpp"
#include "message/layout.hpp"
#include "message/standard.hpp"
#include "message/unpack.hpp"

#include <cstring>
#include <string_view>

namespace skedtone {

namespace {

// A change that no longer fits in the fixed array is dropped silently. Field numbers are 0 to 2
// for the three message fields, and -1 for the message as a whole.
void add(MessageChanges& changes, MessageChangeKind kind, int field)
{
    if (changes.count < changes.items.size()) changes.items[changes.count++] = {kind, field};
}

bool is_bracketed(std::string_view word)
{
    // The size is tested first because front() and back() need a non-empty view.
    return word.size() >= 2 && word.front() == '<' && word.back() == '>';
}

// The next space-separated word from `rest` on; empty at the end.
std::string_view next_word(std::string_view& rest)
{
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    // The last word has no space behind it; find then returns npos, which min turns into the
    // remaining length.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// The typed and the received message differ unless they have the same words,
// where a typed call in angle brackets matches the <...> of a hashed call.
bool reads_as_typed(std::string_view typed, std::string_view received)
{
    while (true) {
        const std::string_view a = next_word(typed);
        const std::string_view b = next_word(received);
        // The texts agree only if both run out in the same round. Extra spaces do not count, but a
        // difference in case does.
        if (a.empty() || b.empty()) return a.empty() && b.empty();
        if (a != b && !(is_bracketed(a) && b == HASHED_CALL_TEXT)) return false;
    }
}

// Checks the two calls, then the third field, against the payload's bits. Tokens and CQ forms in a
// call field are passed over here; a difference in them is left to the whole-text comparison.
void find_standard_changes(const DispatchRecord& record, const Payload77& payload, MessageChanges& changes)
{
    const MessageFields& f = record.fields;
    const char* typed[2] = {f.first.data(), f.second.data()};
    const PayloadField calls[2] = {FIRST_CALL_FIELD, SECOND_CALL_FIELD};
    const PayloadField suffixes[2] = {FIRST_SUFFIX_FIELD, SECOND_SUFFIX_FIELD};
    const int type = payload_message_type(payload);
    for (int i = 0; i < 2; ++i) {
        const auto field = static_cast<std::uint32_t>(get_field(payload, calls[i]));
        const CallFieldKind kind = classify_call_field(field);
        // A hash cannot be turned back into the call from the payload alone, so it is reported
        // without comparing any text.
        if (kind == CallFieldKind::Hashed) {
            add(changes, MessageChangeKind::HashedCall, i);
        } else if (kind == CallFieldKind::Standard) {
            // The number of a standard call leaves out /P or /R, so the suffix bit and the message
            // type are passed along with it.
            const MessageText shown = unpack_call_field(field, get_field(payload, suffixes[i]) != 0, type);
            if (std::strcmp(shown.data(), typed[i]) != 0) add(changes, MessageChangeKind::CallReadsDifferently, i);
        }
    }

    // Places the R flag just above the grid bits to form the single word unpack_grid_word takes.
    // The shift binds tighter than the |.
    const auto grid_word = static_cast<std::uint32_t>(get_field(payload, R_FLAG_FIELD) << GRID_FIELD.width |
                                                      get_field(payload, GRID_FIELD));
    const MessageText shown = unpack_grid_word(grid_word);
    const char* third = f.third.data();
    if (std::strcmp(shown.data(), third) != 0) {
        // A third field such as FN42AB, a locator with more than four characters, is reported as
        // cut; any other mismatch counts as reinterpreted.
        const bool long_locator = std::strlen(third) > 4 && starts_with_grid_locator(third);
        add(changes, long_locator ? MessageChangeKind::LocatorCut : MessageChangeKind::ThirdFieldReinterpreted, 2);
    }
}

void find_nonstandard_changes(const DispatchRecord& record, const Payload77& payload, MessageChanges& changes)
{
    const MessageFields& f = record.fields;
    const bool cq = get_field(payload, CQ_FLAG_FIELD) != 0;
    const bool hashed_second = get_field(payload, HASHED_SECOND_FIELD) != 0;
    // The second call goes in full, unless the second is the hashed one.
    const int full = hashed_second ? 0 : 1;
    // With `full` at 1 the hashed call is field 0, and the other way round. A CQ has no hashed
    // partner to report.
    if (!cq) add(changes, MessageChangeKind::HashedCall, 1 - full);
    if (is_bracketed(full == 0 ? f.first.data() : f.second.data())) {
        add(changes, MessageChangeKind::BracketsIgnored, full);
    }
    // The CQ flag is a bare yes or no, so "CQ DX" loses its DX.
    if (cq && std::strcmp(f.first.data(), "CQ") != 0) add(changes, MessageChangeKind::CqModifierDropped, 0);
    const bool acknowledgement = get_field(payload, ACKNOWLEDGEMENT_FIELD) != 0;
    // Zero in the acknowledgement field means none was packed, so whatever was typed third is
    // missing from the payload.
    if (f.third[0] != '\0' && !acknowledgement) add(changes, MessageChangeKind::ThirdFieldDropped, 2);
}

}  // namespace

const char* message_change_name(MessageChangeKind kind)
{
    switch (kind) {
    case MessageChangeKind::EmptyMessage: return "empty-message";
    case MessageChangeKind::WordCut: return "word-cut";
    case MessageChangeKind::HashedCall: return "hashed-call";
    case MessageChangeKind::CallReadsDifferently: return "call-reads-differently";
    case MessageChangeKind::LocatorCut: return "locator-cut";
    case MessageChangeKind::ThirdFieldReinterpreted: return "third-field-reinterpreted";
    case MessageChangeKind::BracketsIgnored: return "brackets-ignored";
    case MessageChangeKind::CqModifierDropped: return "cq-modifier-dropped";
    case MessageChangeKind::ThirdFieldDropped: return "third-field-dropped";
    case MessageChangeKind::ReadsDifferently: return "reads-differently";
    }
    // Reached only by a value outside the enumerators. There is no default label, so compilers can
    // warn when a new kind lacks a name.
    return "unknown";
}

MessageChanges find_message_changes(const char* text, const DispatchRecord& record, const Payload77& payload)
{
    MessageChanges changes;
    MessageText received;
    // The empty list returned here looks the same as that of an unchanged message; a caller that
    // must tell them apart has to check the unpacking itself.
    if (text == nullptr || unpack_message(payload, received) != UnpackResult::Unpacked) return changes;

    // strspn counts the leading spaces; if the terminator follows them, the text is empty or
    // blank.
    if (text[std::strspn(text, " ")] == '\0') add(changes, MessageChangeKind::EmptyMessage, -1);
    if (record.packer != MessagePacker::FreeText) {
        const MessageFields& f = record.fields;
        const char* fields[3] = {f.first.data(), f.second.data(), f.third.data()};
        for (int i = 0; i < 3; ++i) {
            // The source length is that of the word as typed, so a shorter stored field means that
            // its end was lost.
            if (f.source_lengths[static_cast<std::size_t>(i)] > std::strlen(fields[i])) {
                add(changes, MessageChangeKind::WordCut, i);
            }
        }
    }
    if (record.packer == MessagePacker::Standard) find_standard_changes(record, payload, changes);
    if (record.packer == MessagePacker::Nonstandard) find_nonstandard_changes(record, payload, changes);
    if (!reads_as_typed(text, received.data())) add(changes, MessageChangeKind::ReadsDifferently, -1);
    return changes;
}

std::string goes_out_as(std::string_view shown, std::string_view read)
{
    std::string words = "\"";
    words.append(shown).append("\" goes out as receivers read it: \"").append(read).append("\"");
    return words;
}

// Returns the received text if it differs from the typed one. An empty result covers both a
// message that reads as typed and one that could not be packed.
std::string read_otherwise(const char* text)
{
    Payload77 payload{};
    DispatchRecord record{};
    if (dispatch_message_text(payload, text, record) != PackResult::Packed) return {};
    const MessageChanges changes = find_message_changes(text, record, payload);
    for (const MessageChange& change : changes.list()) {
        // Other kinds alone do not count: a call typed in angle brackets may be sent as a hash and
        // still read as typed.
        if (change.kind != MessageChangeKind::ReadsDifferently) continue;
        MessageText read{};
        if (unpack_message(payload, read) == UnpackResult::Unpacked) return read.data();
    }
    return {};
}

}  // namespace skedtone
