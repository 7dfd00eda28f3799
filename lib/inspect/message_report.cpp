/*
 * Follows a typed message through the encoder and explains what became of it. inspect_message
 * packs the text, describes the payload's bit fields, makes the codeword and tones, then unpacks
 * the same payload to show what receivers will read, with a warning for each change found on the
 * way. When packing is refused it returns early with only the message, the mode, the dispatch
 * record and the result filled in, so code that reads the report must check `result` before the
 * rest. The two printers work from the finished report alone and pack nothing again.
 */
#include "inspect/message_report.hpp"

#include "display/display.hpp"
#include "display/json.hpp"
#include "message/text.hpp"

#include <cstdarg>
#include <cstring>
#include <sstream>

namespace skedtone::inspect {

namespace {

// The attribute lets GCC and Clang check the arguments against the pattern, as they do for printf.
// It stands on a separate declaration because GCC does not accept it in this place on a
// definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    // Text beyond 511 characters is cut: vsnprintf stays within the given size and ends what it
    // writes with a zero.
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string call_meaning(std::uint32_t field)
{
    // The suffix flag is passed as false, so the call is shown bare here; describe_payload lists
    // the suffix as a field of its own.
    const std::string shown = unpack_call_field(field, false, 1).data();
    switch (classify_call_field(field)) {
    case CallFieldKind::De: return "token DE";
    case CallFieldKind::Qrz: return "token QRZ";
    case CallFieldKind::Cq: return "CQ";
    // The kinds share one number space, so the number meant is the distance from the start of the
    // kind's range. The hashed and standard calls below are counted in the same way.
    case CallFieldKind::CqNumber: return format("CQ with the number %u", field - FIRST_CQ_MODIFIER_CALL);
    case CallFieldKind::CqLetters:
        // Skips the three characters of "CQ " at the front: "CQ DX" leaves "DX". The length test
        // comes first because nothing would be left to show of a shorter text.
        return shown.size() > 3 ? "CQ with the letters " + shown.substr(3) : "CQ with an empty modifier";
    case CallFieldKind::Unused: return "unused value";
    case CallFieldKind::Hashed:
        return format("hashed call, 22-bit hash %u", field - static_cast<std::uint32_t>(FIRST_HASHED_CALL));
    case CallFieldKind::Standard: break;
    }
    return format("standard call %s (number %u)", shown.c_str(), field - static_cast<std::uint32_t>(FIRST_STANDARD_CALL));
}

std::string quoted(const char* text)
{
    std::string result(1, '"');
    result += text;
    result += '"';
    return result;
}

// A field of up to 80 payload bits as a decimal number: the 58-bit full call
// and the 71-bit text number exceed what a JSON number holds exactly.
std::string decimal_bits(const Payload77& payload, int first_bit, int width)
{
    // The field in 16-bit limbs, most significant first, divided by 10 until
    // nothing is left.
    std::vector<std::uint32_t> limbs;
    // Limbs are cut from the low end, so only the most significant can be short: 71 bits give four
    // limbs of 16 and a top one of 7, and 58 bits give three of 16 and a top one of 10.
    for (int end = first_bit + width; end > first_bit; end -= 16) {
        const int start = std::max(first_bit, end - 16);
        limbs.insert(limbs.begin(), static_cast<std::uint32_t>(get_payload_bits(payload, start, end - start)));
    }
    std::string digits;
    // The body runs before the test, so a field of zero gives "0" and not an empty string.
    do {
        std::uint32_t remainder = 0;
        bool nonzero = false;
        for (auto& limb : limbs) {
            // One step of long division, carrying the remainder into the next lower limb. The
            // remainder is at most 9, so the value is at most 9 * 65536 + 65535 = 655359, and its
            // tenth, 65535, still fits a 16-bit limb.
            const std::uint32_t value = (remainder << 16) | limb;
            limb = value / 10;
            remainder = value % 10;
            nonzero = nonzero || limb != 0;
        }
        // What remains after the lowest limb is the next digit from the right, so it goes in
        // front. A field of 300 leaves 0, then 0, then 3, and the limbs are then all zero, which
        // ends the loop with "300".
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
        if (!nonzero) break;
    } while (true);
    return digits;
}

std::string grid_meaning(std::uint32_t grid_field)
{
    const std::string shown = unpack_grid_word(grid_field).data();
    // The range is tested before the text because RR73 also has the form of a locator: only the
    // number tells the square from the acknowledgement.
    if (grid_field < static_cast<std::uint32_t>(GRID_LIMIT)) return "locator " + shown;
    if (shown.empty()) return "none";
    if (shown == "RRR" || shown == "RR73" || shown == "73") return shown;
    // The R of a roger report is not included, as it lies in a flag field outside this number.
    return "report " + shown;
}

std::string standard_refusal(StandardResult result)
{
    switch (result) {
    case StandardResult::FirstFieldRefused: return "the first field is no call or token";
    case StandardResult::SecondFieldRefused: return "the second field is no call or token, or a CQ names a compound call";
    case StandardResult::MixedSuffixes: return "one call ends with /P and the other with /R";
    case StandardResult::Packed: break;
    }
    // Reached for Packed, which is no refusal, or for a number outside the enumeration. The text
    // printer does not call this for Packed.
    return format("result %d", static_cast<int>(result));
}

std::string nonstandard_refusal(NonstandardResult result)
{
    switch (result) {
    case NonstandardResult::HashedCallRefused:
        return "the call to hash is shorter than 3 characters or has a character no call has";
    case NonstandardResult::FullCallRefused:
        return "the call to send in full is shorter than 3 characters or has a character no call has";
    case NonstandardResult::Packed: break;
    }
    return format("result %d", static_cast<int>(result));
}

std::string free_text_refusal(const std::string& message)
{
    // The length is in bytes, so a letter that takes two bytes in UTF-8 counts twice. It is tested
    // first, and an overlong message is not searched for bad characters.
    if (message.size() > static_cast<std::size_t>(FREE_TEXT_LENGTH)) {
        return format("%zu characters, free text holds %d", message.size(), FREE_TEXT_LENGTH);
    }
    for (const char c : message) {
        if (char_code(c, ALPHABET_42) < 0) {
            // Names only the first character outside the alphabet, by its byte. The cast to
            // unsigned char matters where char is signed: byte 0xC3 would otherwise be widened to
            // a negative int and print as 0xFFFFFFC3.
            return format("character 0x%02X is outside the free-text alphabet (space, 0-9, A-Z, + - . / ?)",
                          static_cast<unsigned char>(c));
        }
    }
    return "refused";
}

// The line that tells the operator about one change, with the words that
// were typed and what receivers will show instead.
std::string warning_text(const MessageReport& report, const MessageChange& change)
{
    const MessageFields& f = report.record.fields;
    const char* fields[3] = {f.first.data(), f.second.data(), f.third.data()};
    // A negative field number points at no single word. The empty string then stands in, so
    // `typed` can be handed to %s in every case.
    const char* typed = change.field >= 0 ? fields[change.field] : "";
    switch (change.kind) {
    case MessageChangeKind::EmptyMessage:
        return "the message is empty: it goes out all the same, as a whole transmission of blank free text that "
               "receivers show as an empty line";
    case MessageChangeKind::WordCut:
        // `source_lengths` holds the length as typed, while `typed` is what was kept after the
        // cut, so a word of 20 characters kept as 13 is told as 20 against 13. This kind needs a
        // field number from 0 to 2.
        return format("a word of %zu characters is cut to \"%s\": the field holds %zu",
                      f.source_lengths[static_cast<std::size_t>(change.field)], typed, std::strlen(typed));
    case MessageChangeKind::HashedCall:
        // The width of the hash depends on the packer: 12 bits in a message with a nonstandard
        // call, 22 bits in a standard one.
        if (report.record.packer == MessagePacker::Nonstandard) {
            return format("\"%s\" goes out as a 12-bit hash, which receivers show as <...> unless they have heard the "
                          "call in full",
                          typed);
        }
        return format("\"%s\" is no standard call: it goes out as a 22-bit hash, which receivers show as <...> "
                      "unless they have heard the call in full",
                      typed);
    case MessageChangeKind::CallReadsDifferently: {
        const PayloadField& call = change.field == 0 ? FIRST_CALL_FIELD : SECOND_CALL_FIELD;
        const PayloadField& suffix = change.field == 0 ? FIRST_SUFFIX_FIELD : SECOND_SUFFIX_FIELD;
        // Unpacked from the payload with its suffix bit and message type, so the warning shows the
        // call as it will be read and not as it was typed.
        const MessageText shown = unpack_call_field(static_cast<std::uint32_t>(get_field(report.payload, call)),
                                                    get_field(report.payload, suffix) != 0, report.message_type);
        return format("\"%s\" goes out as a numbered call that receivers read as \"%s\"", typed, shown.data());
    }
    case MessageChangeKind::LocatorCut:
    case MessageChangeKind::ThirdFieldReinterpreted: {
        // The R flag is put just above the bits of the grid field, since the unpacker takes both
        // as one word. Without it a roger report would be shown as a plain report.
        const auto grid_word = static_cast<std::uint32_t>(get_field(report.payload, R_FLAG_FIELD) << GRID_FIELD.width |
                                                          get_field(report.payload, GRID_FIELD));
        const MessageText shown = unpack_grid_word(grid_word);
        if (change.kind == MessageChangeKind::LocatorCut) {
            return format("the locator \"%s\" goes out as \"%s\": a standard message carries 4 characters of it",
                          typed, shown.data());
        }
        return format("\"%s\" is no locator, acknowledgement or report as receivers print them: it goes out as "
                      "grid word %u, which receivers read as \"%s\"",
                      typed, grid_word, shown.data());
    }
    case MessageChangeKind::BracketsIgnored:
        return format("\"%s\" goes out in full: only one call of a message can be hashed", typed);
    case MessageChangeKind::CqModifierDropped:
        return format("the modifier of \"%s\" is not sent: a CQ with a nonstandard call carries none", typed);
    case MessageChangeKind::ThirdFieldDropped:
        return format("\"%s\" is not sent: a message with a nonstandard call carries only RRR, RR73 or 73, and a CQ "
                      "none of them",
                      typed);
    // The general case has no single word to blame, so the warning below gives the whole message
    // as received.
    case MessageChangeKind::ReadsDifferently: break;
    }
    return format("receivers read \"%s\"", report.received.c_str());
}

std::string tones_text(const std::vector<std::uint8_t>& tones)
{
    std::string text;
    for (const auto tone : tones) text += static_cast<char>('0' + tone);
    return text;
}

}  // namespace

// Walks the layout that belongs to the payload's type and gives each field its position, its
// decimal value and a meaning in words. The meaning may depend on other fields of the payload,
// which is why `cq` and `suffix` are worked out first.
std::vector<DescribedField> describe_payload(const Payload77& payload)
{
    const int type = payload_message_type(payload);
    // Type 2 is the standard message whose suffix bits mean /P; in type 1 the same bits mean /R.
    const char* const suffix = type == 2 ? "/P" : "/R";
    const bool cq = get_field(payload, CQ_FLAG_FIELD) != 0;
    const char* const acknowledgements[] = {"none", "RRR", "RR73", "73"};
    // Indexed by the 3-bit message type, so there must be eight entries; the empty ones keep the
    // later names in their places. `acknowledgements` likewise has four for its 2-bit field.
    const char* const type_names[] = {"free text", "standard message", "standard message with /P calls", "",
                                      "message with one nonstandard call", "", "", ""};
    const auto meaning = [&](const PayloadField& field, std::uint64_t value) -> std::string {
        switch (field.id) {
        case FieldId::MessageType: return type_names[value];
        case FieldId::Subtype: return "free text";
        // The text number has 71 bits and cannot fit the 64-bit `value`, so the text is unpacked
        // from the payload itself.
        case FieldId::TextNumber: return quoted(unpack_free_text(payload).data());
        case FieldId::FirstCall:
        case FieldId::SecondCall: return call_meaning(static_cast<std::uint32_t>(value));
        case FieldId::FirstSuffix:
        case FieldId::SecondSuffix: return value != 0 ? suffix : "";
        case FieldId::RFlag: return value != 0 ? "R before the report" : "";
        case FieldId::GridField: return grid_meaning(static_cast<std::uint32_t>(value));
        // A CQ has no other call to hash, so the number in this field names nobody.
        case FieldId::HashedCall: return cq ? "none in a CQ" : "12-bit hash of the other call";
        case FieldId::FullCall: return quoted(unpack_full_call(value).data());
        case FieldId::Acknowledgement: return acknowledgements[value];
        // For these two fields the meaning stays empty and the value speaks for itself.
        case FieldId::HashedSecond:
        case FieldId::CqFlag: break;
        }
        return "";
    };

    std::vector<DescribedField> fields;
    std::span<const PayloadField> layout = payload_layout(payload);
    // A type without a layout still gets one row, its message type, so the result is not empty.
    // The span views the constant itself as an array of one.
    if (layout.empty()) layout = std::span(&MESSAGE_TYPE_FIELD, 1);
    for (const PayloadField& field : layout) {
        const std::uint64_t value = get_field(payload, field);
        // The printed value comes from decimal_bits and not from `value`, so that fields wider
        // than 64 bits keep all their digits.
        fields.push_back({field.name, field.first_bit, field.width, decimal_bits(payload, field.first_bit, field.width),
                          meaning(field, value)});
    }
    return fields;
}

// The steps depend on each other: the fields, codeword, tones and received text all come from the
// packed payload, and the warnings need the message type and received text already stored in the
// report.
MessageReport inspect_message(const char* message, bool ft4)
{
    MessageReport report;
    // Copied into a std::string, so `message` must not be null; an empty string is accepted.
    report.message = message;
    report.ft4 = ft4;
    report.result = dispatch_message_text(report.payload, message, report.record);
    // The record stays in the report after a refusal, since the text printer tells from it which
    // packers were tried and why they declined.
    if (report.result != PackResult::Packed) {
        return report;
    }
    report.message_type = payload_message_type(report.payload);
    report.subtype = payload_subtype(report.payload);
    report.fields = describe_payload(report.payload);

    // FT4 codes the whitened payload: its CRC and codeword are what goes out.
    const ModeId mode = ft4 ? ModeId::FT4 : ModeId::FT8;
    encode_codeword(coded_payload(mode, report.payload), report.codeword);
    Payload77 coded;
    // Reads the CRC back out of the finished codeword, so the number shown is the one that goes on
    // the air. The payload that comes with it is the coded form, whitened for FT4, and is not used
    // further.
    check_codeword(report.codeword, coded, report.crc14);

    ToneSequence tones{};
    make_tones(mode, report.payload, tones);
    // Keeps only as many tones as the mode sends, 79 for FT8; any room left in the sequence is no
    // part of the signal.
    report.tones.assign(tones.begin(), tones.begin() + tone_count(mode));

    MessageText received;
    // Works on the plain payload: whitening applies to what is coded, and a receiver undoes it
    // before it unpacks the text.
    unpack_message(report.payload, received);
    report.received = received.data();
    const MessageChanges changes = find_message_changes(message, report.record, report.payload);
    for (const MessageChange& change : changes.list()) {
        // warning_text reads the report's payload, packer, message type and received text, so this
        // loop has to come after all of them are set.
        report.warnings.push_back({message_change_name(change.kind), warning_text(report, change)});
    }
    return report;
}

std::string packer_description(const MessageReport& report)
{
    switch (report.record.packer) {
    case MessagePacker::Standard:
        // The number is taken from the report because this packer makes more than one type: 1, or
        // 2 for calls with /P.
        return format("standard message, type %d", report.message_type);
    case MessagePacker::Nonstandard:
        return "message with one nonstandard call, type 4";
    case MessagePacker::FreeText:
        break;
    }
    return "free text, type 0.0";
}

void print_report_text(const MessageReport& report, std::FILE* out)
{
    const MessageFields& f = report.record.fields;
    std::fprintf(out, "message     \"%s\"\n", escape_bytes(report.message).c_str());
    std::fprintf(out, "fields      \"%s\" \"%s\" \"%s\"%s\n", escape_bytes(f.first.data()).c_str(),
                 escape_bytes(f.second.data()).c_str(), escape_bytes(f.third.data()).c_str(),
                 report.record.text_left_over ? " and more: the whole text goes to free text" : "");
    // An empty optional means this packer gave no result, and value_or turns that into Packed so
    // that no refusal is printed. The dereference inside is therefore reached only when a value is
    // there.
    if (report.record.standard_result.value_or(StandardResult::Packed) != StandardResult::Packed) {
        std::fprintf(out, "standard    refused: %s\n", standard_refusal(*report.record.standard_result).c_str());
    }
    if (report.record.nonstandard_result.value_or(NonstandardResult::Packed) != NonstandardResult::Packed) {
        std::fprintf(out, "nonstandard refused: %s\n", nonstandard_refusal(*report.record.nonstandard_result).c_str());
    }
    // The payload and all that is made from it hold only defaults after a refusal, so the text
    // report ends here with the reason and the result code.
    if (report.result != PackResult::Packed) {
        std::fprintf(out, "free text   refused: %s\n", escape_bytes(free_text_refusal(report.message)).c_str());
        std::fprintf(out, "result      cannot be packed (rc=%d)\n", static_cast<int>(report.result));
        return;
    }
    std::fprintf(out, "packer      %s\n", packer_description(report).c_str());
    std::fprintf(out, "payload     %s\n", hex_bytes(report.payload.data(), report.payload.size()).c_str());
    for (const auto& field : report.fields) {
        // Ranges include both ends: a field of 15 bits from bit 59 prints as "59-73", and a single
        // bit as its number alone.
        const std::string bits = field.width == 1 ? format("%d", field.first_bit)
                                                  : format("%d-%d", field.first_bit, field.first_bit + field.width - 1);
        std::fprintf(out, "  bits %-6s %-22s %-22s %s\n", bits.c_str(), field.name.c_str(), field.value.c_str(),
                     field.meaning.c_str());
    }
    std::fprintf(out, "crc-14      0x%04X%s\n", report.crc14, report.ft4 ? " (of the whitened payload)" : "");
    std::fprintf(out, "codeword    %s\n", hex_bytes(report.codeword.data(), report.codeword.size()).c_str());
    std::fprintf(out, "%s tones   %s\n", report.ft4 ? "FT4" : "FT8", tones_text(report.tones).c_str());
    std::fprintf(out, "received    \"%s\"\n", escape_bytes(report.received).c_str());
    for (const auto& warning : report.warnings) {
        std::fprintf(out, "warning     %s: %s\n", warning.kind.c_str(), escape_bytes(warning.text).c_str());
    }
}

void print_report_json(const MessageReport& report, std::FILE* out)
{
    JsonObject json;
    json["message"] = json_bytes(report.message);
    json["mode"] = report.ft4 ? "FT4" : "FT8";
    json["fields"] = {json_bytes(report.record.fields.first.data()), json_bytes(report.record.fields.second.data()),
                      json_bytes(report.record.fields.third.data())};
    json["text_left_over"] = report.record.text_left_over;
    // Set to null first so that the key is present in either case, and a reader can tell a packer
    // without a result from one that returned a code.
    json["standard_result"] = nullptr;
    if (report.record.standard_result) json["standard_result"] = static_cast<int>(*report.record.standard_result);
    json["nonstandard_result"] = nullptr;
    if (report.record.nonstandard_result) json["nonstandard_result"] = static_cast<int>(*report.record.nonstandard_result);
    json["result"] = static_cast<int>(report.result);
    if (report.result != PackResult::Packed) {
        // After a refusal the error takes the place of the keys below, so readers should look at
        // `result` before they ask for the payload.
        json["error"] = json_bytes(free_text_refusal(report.message));
    } else {
        json["packer"] = packer_description(report);
        json["message_type"] = report.message_type;
        json["subtype"] = nullptr;
        // The subtype stays null for other types, where the number would mean nothing.
        if (report.message_type == 0) json["subtype"] = report.subtype;
        json["payload"] = hex_bytes(report.payload.data(), report.payload.size());
        json["payload_fields"] = JsonObject::array();
        for (const auto& field : report.fields) {
            json["payload_fields"].push_back({{"name", field.name},
                                              {"first_bit", field.first_bit},
                                              {"width", field.width},
                                              {"value", field.value},
                                              {"meaning", json_bytes(field.meaning)}});
        }
        json["crc14"] = report.crc14;
        json["codeword"] = hex_bytes(report.codeword.data(), report.codeword.size());
        // Goes out as an array of numbers, where the text report joins the tones into one string
        // of digits.
        json["tones"] = report.tones;
        json["received"] = json_bytes(report.received);
        // Made an array before the loop, so a message without warnings gives an empty list and not
        // a missing key.
        json["warnings"] = JsonObject::array();
        for (const auto& warning : report.warnings) {
            json["warnings"].push_back({{"kind", warning.kind}, {"text", json_bytes(warning.text)}});
        }
    }
    const std::string line = compact_json_line(json);
    std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace skedtone::inspect
