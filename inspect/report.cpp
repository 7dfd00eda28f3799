/*
 * Packs a typed message, takes the result apart again and prints what would be transmitted, as
 * text or as JSON. inspect_message builds the whole MessageReport: it packs the text, describes
 * the payload bits, derives CRC, codeword and tones, unpacks the payload as a receiver would, and
 * last compares typed with received to collect warnings. The two printers compute no coding
 * themselves and only read the finished report. A message that cannot be packed leaves the later
 * members unset, so both printers stop after the reasons for the refusal.
 */
#include "inspect/report.hpp"

#include "inspect/json.hpp"

#include <cstdarg>
#include <cstring>
#include <sstream>

namespace skedtone::inspect {

namespace {

// The attribute lets the compiler check the arguments against the pattern, which it cannot do for
// a plain variadic function. It stands on a separate declaration because GCC does not accept it in
// this place on a definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    // vsnprintf ends the text within the buffer, so a result longer than 511 characters is cut
    // without notice. Text of unlimited length must be joined as std::string instead, as
    // escape_bytes does byte by byte.
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Splits at spaces only. Runs of spaces and spaces at the ends yield empty pieces, which are
// dropped: "CQ  DX " gives CQ and DX. Other white space stays part of a word.
std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (std::getline(in, word, ' ')) {
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

bool is_bracketed(const std::string& word)
{
    // The size test comes first because front() and back() are undefined on an empty string.
    return word.size() >= 2 && word.front() == '<' && word.back() == '>';
}

// Names the range a 28-bit call field falls into. The tokens are tested first, and each later test
// has only an upper limit, so it relies on the ones before it having returned; the order cannot be
// changed.
std::string call_meaning(std::uint32_t field)
{
    if (field == CALL_FIELD_DE) return "token DE";
    if (field == CALL_FIELD_QRZ) return "token QRZ";
    if (field == CALL_FIELD_CQ) return "CQ";
    // Unpacked with the suffix flag off, because describe_payload lists that flag as a field of
    // its own.
    const std::string shown = unpack_call_field(field, false, 1).data();
    if (field < static_cast<std::uint32_t>(FIRST_CQ_LETTERS_CALL)) {
        return format("CQ with the number %u", field - FIRST_CQ_MODIFIER_CALL);
    }
    if (field < static_cast<std::uint32_t>(FIRST_UNUSED_CALL)) {
        // Skips "CQ " at the front: "CQ DX" gives "DX". The size test also keeps substr from
        // throwing on a text shorter than 3 characters.
        return shown.size() > 3 ? "CQ with the letters " + shown.substr(3) : "CQ with an empty modifier";
    }
    if (field < static_cast<std::uint32_t>(FIRST_HASHED_CALL)) return "unused value";
    if (field < static_cast<std::uint32_t>(FIRST_STANDARD_CALL)) {
        return format("hashed call, 22-bit hash %u", field - static_cast<std::uint32_t>(FIRST_HASHED_CALL));
    }
    return format("standard call %s (number %u)", shown.c_str(), field - static_cast<std::uint32_t>(FIRST_STANDARD_CALL));
}

// Expects the 15 bits without the R flag. The flag is the bit above them in the word that
// unpack_grid_word takes, so it reads as 0 here and a report is shown without its R.
std::string grid_meaning(std::uint32_t grid_field)
{
    const std::string shown = unpack_grid_word(grid_field).data();
    if (grid_field < static_cast<std::uint32_t>(GRID_LIMIT)) return "locator " + shown;
    if (shown.empty()) return "none";
    if (shown == "RRR" || shown == "RR73" || shown == "73") return shown;
    return "report " + shown;
}

// Puts the result codes of the standard packer into words. The numbers have to follow that packer;
// a code not listed here is still printed as a number and does not go unnoticed.
// nonstandard_refusal works the same way with its own set of codes.
std::string standard_refusal(int result)
{
    switch (result) {
    case 1: return "the first field is no call or token";
    case 2: return "the second field is no call or token, or a CQ names a compound call";
    case 3: return "one call ends with /P and the other with /R";
    default: return format("result %d", result);
    }
}

std::string nonstandard_refusal(int result)
{
    switch (result) {
    case 1: return "the call to hash is shorter than 3 characters or has a character no call has";
    case 2: return "the call to send in full is shorter than 3 characters or has a character no call has";
    default: return format("result %d", result);
    }
}

// Works the reason out from the text itself, since the packer's result does not carry it. The
// length is tested before the characters, and only the first character outside the alphabet is
// named. The length counts bytes, so a character of two bytes in UTF-8 counts twice.
std::string free_text_refusal(const std::string& message)
{
    if (message.size() > static_cast<std::size_t>(FREE_TEXT_LENGTH)) {
        return format("%zu characters, free text holds %d", message.size(), FREE_TEXT_LENGTH);
    }
    for (const char c : message) {
        if (char_code(c, ALPHABET_42) < 0) {
            return format("character 0x%02X is outside the free-text alphabet (space, 0-9, A-Z, + - . / ?)",
                          static_cast<unsigned char>(c));
        }
    }
    // Reached when neither length nor alphabet explains the refusal.
    return "refused";
}

void add(std::vector<Warning>& warnings, const char* kind, std::string text)
{
    warnings.push_back({kind, std::move(text)});
}

// Compares the typed fields with what the packed bits say when unpacked, and not with what the
// packer meant to do. The payload holds two 29-bit call words at bits 0 and 29, then a 16-bit word
// at bit 58 with the R flag and the grid field.
void warn_standard(const MessageReport& report, std::vector<Warning>& warnings)
{
    const MessageFields& f = report.record.fields;
    const char* typed[2] = {f.first.data(), f.second.data()};
    for (int i = 0; i < 2; ++i) {
        const auto word = static_cast<std::uint32_t>(get_payload_bits(report.payload, 29 * i, 29));
        // The lowest bit of the call word is the suffix flag, the 28 above it are the call field.
        const std::uint32_t field = word >> 1;
        // Tokens and the forms of CQ lie below the hashed range and get no warning of their own
        // here; if one of them reads differently, the comparison at the end of collect_warnings
        // reports it.
        if (field >= static_cast<std::uint32_t>(FIRST_HASHED_CALL) &&
            field < static_cast<std::uint32_t>(FIRST_STANDARD_CALL)) {
            add(warnings, "hashed-call",
                format("\"%s\" is no standard call: it goes out as a 22-bit hash, which receivers show as <...> "
                       "unless they have heard the call in full",
                       typed[i]));
        } else if (field >= static_cast<std::uint32_t>(FIRST_STANDARD_CALL)) {
            // Unlike in call_meaning, the real suffix flag and message type are passed, so that a
            // call typed with /P or /R is compared together with its suffix.
            const std::string shown = unpack_call_field(field, word & 1u, report.message_type).data();
            if (shown != typed[i]) {
                add(warnings, "call-reads-differently",
                    format("\"%s\" goes out as a numbered call that receivers read as \"%s\"", typed[i], shown.c_str()));
            }
        }
    }

    const auto grid_word = static_cast<std::uint32_t>(get_payload_bits(report.payload, 58, 16));
    const std::string shown = unpack_grid_word(grid_word).data();
    const char* third = f.third.data();
    if (shown != third) {
        // Tells a shortened locator from a field that changed its meaning: "JO62QM" has 6
        // characters and starts with a locator, so it is reported as cut; anything else that comes
        // back different was reinterpreted.
        if (std::strlen(third) > 4 && starts_with_grid_locator(third)) {
            add(warnings, "locator-cut",
                format("the locator \"%s\" goes out as \"%s\": a standard message carries 4 characters of it", third,
                       shown.c_str()));
        } else {
            add(warnings, "third-field-reinterpreted",
                format("\"%s\" is no locator, acknowledgement or report as receivers print them: it goes out as "
                       "grid word %u, which receivers read as \"%s\"",
                       third, grid_word, shown.c_str()));
        }
    }
}

// Reads the flags of a type 4 payload: bit 70 says which call is hashed, bits 71 and 72 hold the
// acknowledgement, bit 73 marks a CQ. The warnings are about whatever the typed fields hold beyond
// that.
void warn_nonstandard(const MessageReport& report, std::vector<Warning>& warnings)
{
    const MessageFields& f = report.record.fields;
    const bool cq = get_payload_bits(report.payload, 73, 1) != 0;
    const bool hashed_second = get_payload_bits(report.payload, 70, 1) != 0;
    // The second call goes in full, unless the second is the hashed one.
    const char* full = hashed_second ? f.first.data() : f.second.data();
    // A CQ names one call only, and that one goes in full, so there is no hash to warn about.
    if (!cq) {
        const char* hashed = hashed_second ? f.second.data() : f.first.data();
        add(warnings, "hashed-call",
            format("\"%s\" goes out as a 12-bit hash, which receivers show as <...> unless they have heard the call "
                   "in full",
                   hashed));
    }
    // Brackets ask for a hash, but this call is the one sent in full, so the typed brackets have
    // no effect.
    if (is_bracketed(full)) {
        add(warnings, "brackets-ignored",
            format("\"%s\" goes out in full: only one call of a message can be hashed", full));
    }
    if (cq && std::strcmp(f.first.data(), "CQ") != 0) {
        add(warnings, "cq-modifier-dropped",
            format("the modifier of \"%s\" is not sent: a CQ with a nonstandard call carries none", f.first.data()));
    }
    // Zero means that no acknowledgement is sent. A third field that was typed all the same is
    // then lost, whatever it says.
    const bool acknowledgement = get_payload_bits(report.payload, 71, 2) != 0;
    if (f.third[0] != '\0' && !acknowledgement) {
        add(warnings, "third-field-dropped",
            format("\"%s\" is not sent: a message with a nonstandard call carries only RRR, RR73 or 73, and a CQ "
                   "none of them",
                   f.third.data()));
    }
}

// The typed and the received message differ unless they have the same words,
// where a typed call in angle brackets matches the <...> of a hashed call.
bool reads_as_typed(const std::string& typed, const std::string& received)
{
    const auto typed_words = split_words(typed);
    const auto received_words = split_words(received);
    // Has to come before the loop, which indexes both lists with the same counter.
    if (typed_words.size() != received_words.size()) return false;
    for (std::size_t i = 0; i < typed_words.size(); ++i) {
        // Works in one direction only: a call typed without brackets that comes back as the hash
        // text still counts as a difference, because its sender did not ask for a hash.
        const bool hash_for_brackets = is_bracketed(typed_words[i]) && received_words[i] == HASHED_CALL_TEXT;
        if (typed_words[i] != received_words[i] && !hash_for_brackets) return false;
    }
    return true;
}

// Needs the payload, the record, the message type and the received text, so inspect_message calls
// it after all of these are set.
std::vector<Warning> collect_warnings(const MessageReport& report)
{
    std::vector<Warning> warnings;
    const MessageFields& f = report.record.fields;
    // Free text sends the message as a whole and not the three fields, so a word cut to fit its
    // field loses nothing there.
    if (report.record.packer != MessagePacker::FreeText) {
        const char* fields[3] = {f.first.data(), f.second.data(), f.third.data()};
        for (int i = 0; i < 3; ++i) {
            const std::size_t kept = std::strlen(fields[i]);
            // source_lengths has the length of the word as typed, the field only what was kept of
            // it; a longer source means that characters were cut.
            if (f.source_lengths[static_cast<std::size_t>(i)] > kept) {
                add(warnings, "word-cut",
                    format("a word of %zu characters is cut to \"%s\": the field holds %zu",
                           f.source_lengths[static_cast<std::size_t>(i)], fields[i], kept));
            }
        }
    }
    if (report.record.packer == MessagePacker::Standard) warn_standard(report, warnings);
    if (report.record.packer == MessagePacker::Nonstandard) warn_nonstandard(report, warnings);
    // Catches every remaining difference, and may therefore repeat in general terms what a more
    // specific warning above has already said.
    if (!reads_as_typed(report.message, report.received)) {
        add(warnings, "reads-differently", format("receivers read \"%s\"", report.received.c_str()));
    }
    return warnings;
}

// One digit for each tone, which is enough because FT8 uses tones 0 to 7 and FT4 0 to 3.
std::string tones_text(const std::vector<std::uint8_t>& tones)
{
    std::string text;
    for (const auto tone : tones) text += static_cast<char>('0' + tone);
    return text;
}

}  // namespace

// Makes text fit for a terminal: a newline becomes \x0A, and each byte of a UTF-8 character gets
// its own escape. A backslash is copied unchanged, so the result is meant for reading and cannot
// be decoded reliably.
std::string escape_bytes(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        // As a signed char a byte above 127 would be negative, and the pattern would print it with
        // leading FFs.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            escaped += format("\\x%02X", byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Bytes are separated by single spaces, with none in front: 0x0A and 0xFF give "0A FF". A count of
// 0 gives an empty string.
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += format(i == 0 ? "%02X" : " %02X", bytes[i]);
    }
    return text;
}

// Lists the payload as consecutive fields in bit order. For free text and types 1, 2 and 4 they
// cover all 77 bits without a gap; for every other type only the message type at bits 74 to 76 is
// listed.
std::vector<PayloadField> describe_payload(const Payload77& payload)
{
    const int type = payload_message_type(payload);
    const auto bits = [&](int first, int width) { return get_payload_bits(payload, first, width); };
    // The standard library has no to_string for 128-bit integers. The loop runs at least once, so
    // zero gives "0" and not an empty string.
    const auto decimal = [](unsigned __int128 value) {
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
            value /= 10;
        } while (value != 0);
        return digits;
    };
    // Reads the value from the same position and width that it reports, so the two cannot
    // disagree.
    const auto field = [&](const char* name, int first, int width, std::string meaning) {
        return PayloadField{name, first, width, decimal(bits(first, width)), std::move(meaning)};
    };
    std::vector<PayloadField> fields;
    if (type == 0 && payload_subtype(payload) == 0) {
        // The 71-bit number is too wide for one 64-bit read, so the top 7 bits are read apart and
        // shifted up. With 1 in the top part and 5 in the rest the value is 2^64 + 5, or
        // 18446744073709551621.
        const unsigned __int128 number = (static_cast<unsigned __int128>(bits(0, 7)) << 64) | bits(7, 64);
        fields.push_back({"text number", 0, 71, decimal(number), "\"" + std::string(unpack_free_text(payload).data()) + "\""});
        fields.push_back(field("subtype", 71, 3, "free text"));
    } else if (type == 1 || type == 2) {
        // The two standard types share one layout and differ only in what a set suffix flag stands
        // for.
        const char* suffix = type == 2 ? "/P" : "/R";
        fields.push_back(field("first call", 0, 28, call_meaning(static_cast<std::uint32_t>(bits(0, 28)))));
        fields.push_back(field("first suffix flag", 28, 1, bits(28, 1) ? suffix : ""));
        fields.push_back(field("second call", 29, 28, call_meaning(static_cast<std::uint32_t>(bits(29, 28)))));
        fields.push_back(field("second suffix flag", 57, 1, bits(57, 1) ? suffix : ""));
        fields.push_back(field("R flag", 58, 1, bits(58, 1) ? "R before the report" : ""));
        fields.push_back(field("grid field", 59, 15, grid_meaning(static_cast<std::uint32_t>(bits(59, 15)))));
    } else if (type == 4) {
        const bool cq = bits(73, 1) != 0;
        // Indexed with a 2-bit value, so the four entries cover every case; their order is that of
        // the code in the payload.
        const char* acknowledgements[] = {"none", "RRR", "RR73", "73"};
        fields.push_back(field("hashed call", 0, 12, cq ? "none in a CQ" : "12-bit hash of the other call"));
        fields.push_back(field("full call", 12, 58, "\"" + std::string(unpack_full_call(bits(12, 58)).data()) + "\""));
        fields.push_back(field("hashed call is second", 70, 1, ""));
        fields.push_back(field("acknowledgement", 71, 2, acknowledgements[bits(71, 2)]));
        fields.push_back(field("CQ flag", 73, 1, ""));
    }
    // One entry for each value of the 3-bit type. Types this function does not break down have an
    // empty name but still show their number.
    const char* type_names[] = {"free text", "standard message", "standard message with /P calls", "",
                                "message with one nonstandard call", "", "", ""};
    fields.push_back(field("message type", 74, 3, type_names[type]));
    return fields;
}

MessageReport inspect_message(const char* message, bool ft4)
{
    MessageReport report;
    report.message = message;
    report.ft4 = ft4;
    // Fills the record as well as the payload. The printers use the record even after a refusal,
    // to tell why each packer turned the message down.
    report.result = dispatch_message_text(report.payload, message, report.record);
    if (report.result != 0) {
        return report;
    }
    report.message_type = payload_message_type(report.payload);
    report.subtype = payload_subtype(report.payload);
    report.fields = describe_payload(report.payload);

    // FT4 codes the whitened payload: its CRC and codeword are what goes out.
    Message91 message91;
    // Only the CRC and the codeword are made from the whitened copy. report.payload stays as
    // packed, because the field list, the tone functions and unpack_message below all take it in
    // that form.
    append_crc14(ft4 ? whiten_ft4_payload(report.payload) : report.payload, message91);
    ldpc174_encode(message91, report.codeword);
    report.crc14 = crc14_of(message91);

    ToneSequence tones{};
    if (ft4) {
        make_ft4_tones(report.payload, tones);
        // ToneSequence has room for either mode, so only the part this mode uses is copied; the
        // length of report.tones is then the real number of symbols.
        report.tones.assign(tones.begin(), tones.begin() + FT4_TONE_COUNT);
    } else {
        make_ft8_tones(report.payload, std::span(tones).first<FT8_TONE_COUNT>());
        report.tones.assign(tones.begin(), tones.begin() + FT8_TONE_COUNT);
    }

    MessageText received;
    // Unpacks the payload just built instead of reusing the typed text, which is what makes the
    // comparison for the warnings meaningful.
    unpack_message(report.payload, received);
    report.received = received.data();
    report.warnings = collect_warnings(report);
    return report;
}

std::string packer_description(const MessageReport& report)
{
    switch (report.record.packer) {
    case MessagePacker::Standard:
        return format("standard message, type %d", report.message_type);
    case MessagePacker::Nonstandard:
        return "message with one nonstandard call, type 4";
    case MessagePacker::FreeText:
        // Leaves the switch for the return at its end. With no default label, the compiler can
        // warn when a new packer is added without a case here.
        break;
    }
    return "free text, type 0.0";
}

// Text that comes from the message is escaped before printing, since the typed bytes can be
// anything.
void print_report_text(const MessageReport& report, std::FILE* out)
{
    const MessageFields& f = report.record.fields;
    std::fprintf(out, "message     \"%s\"\n", escape_bytes(report.message).c_str());
    std::fprintf(out, "fields      \"%s\" \"%s\" \"%s\"%s\n", escape_bytes(f.first.data()).c_str(),
                 escape_bytes(f.second.data()).c_str(), escape_bytes(f.third.data()).c_str(),
                 report.record.text_left_over ? " and more: the whole text goes to free text" : "");
    // An empty result and a result of 0 both print nothing here; the JSON form keeps them apart as
    // null and 0.
    if (report.record.standard_result.value_or(0) != 0) {
        std::fprintf(out, "standard    refused: %s\n", standard_refusal(*report.record.standard_result).c_str());
    }
    if (report.record.nonstandard_result.value_or(0) != 0) {
        std::fprintf(out, "nonstandard refused: %s\n", nonstandard_refusal(*report.record.nonstandard_result).c_str());
    }
    if (report.result != 0) {
        std::fprintf(out, "free text   refused: %s\n", escape_bytes(free_text_refusal(report.message)).c_str());
        std::fprintf(out, "result      cannot be packed (rc=%d)\n", report.result);
        return;
    }
    std::fprintf(out, "packer      %s\n", packer_description(report).c_str());
    std::fprintf(out, "payload     %s\n", hex_bytes(report.payload.data(), report.payload.size()).c_str());
    for (const auto& field : report.fields) {
        // The range includes its last bit: 28 bits from bit 0 are shown as 0-27, a flag as the
        // number of its bit alone.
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

// Follows the text report, but passes strings unescaped, because JsonWriter escapes them itself.
// Each key needs exactly one value after it and each begin its end, since the writer does not
// check this.
void print_report_json(const MessageReport& report, std::FILE* out)
{
    JsonWriter json(out);
    json.begin_object();
    json.key("message").string(report.message);
    json.key("mode").string(report.ft4 ? "FT4" : "FT8");
    json.key("fields").begin_array();
    json.string(report.record.fields.first.data());
    json.string(report.record.fields.second.data());
    json.string(report.record.fields.third.data());
    json.end_array();
    json.key("text_left_over").boolean(report.record.text_left_over);
    json.key("standard_result");
    if (report.record.standard_result) json.number(*report.record.standard_result); else json.null();
    json.key("nonstandard_result");
    if (report.record.nonstandard_result) json.number(*report.record.nonstandard_result); else json.null();
    json.key("result").number(report.result);
    // A refused message gets a complete object that ends with "error" and has none of the keys
    // below, so a reader has to look at "result" first.
    if (report.result != 0) {
        json.key("error").string(free_text_refusal(report.message));
        json.end_object();
        return;
    }
    json.key("packer").string(packer_description(report));
    json.key("message_type").number(report.message_type);
    json.key("subtype");
    // The subtype has a meaning only in type 0. In the other types described here its bits belong
    // to the grid field or to the acknowledgement and CQ flag, so null is written.
    if (report.message_type == 0) json.number(report.subtype); else json.null();
    json.key("payload").string(hex_bytes(report.payload.data(), report.payload.size()));
    json.key("payload_fields").begin_array();
    for (const auto& field : report.fields) {
        json.begin_object();
        json.key("name").string(field.name);
        json.key("first_bit").number(field.first_bit);
        json.key("width").number(field.width);
        // A string and not a number, because the 71-bit number of a free text does not fit the
        // writer's 64-bit integers.
        json.key("value").string(field.value);
        json.key("meaning").string(field.meaning);
        json.end_object();
    }
    json.end_array();
    json.key("crc14").number(report.crc14);
    json.key("codeword").string(hex_bytes(report.codeword.data(), report.codeword.size()));
    json.key("tones").begin_array();
    for (const auto tone : report.tones) json.number(tone);
    json.end_array();
    json.key("received").string(report.received);
    // Always present, and an empty array when the message goes out as typed.
    json.key("warnings").begin_array();
    for (const auto& warning : report.warnings) {
        json.begin_object();
        json.key("kind").string(warning.kind);
        json.key("text").string(warning.text);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

}  // namespace skedtone::inspect
