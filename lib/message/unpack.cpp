/*
 * Turns a 77-bit payload back into message text. unpack_message reads the type bits, takes the
 * other fields through the layout constants and passes each to the unpacker for its kind, then
 * joins the resulting words; free text bypasses the joining. The numeric unpackers undo the
 * packers' positional numbering by repeated division, which yields characters last one first.
 * Pieces travel by value in zero-filled MessageText buffers, so no state is shared between calls.
 */
#include "message/unpack.hpp"

#include "message/call_field.hpp"
#include "message/free_text.hpp"
#include "message/layout.hpp"
#include "message/standard.hpp"
#include "message/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace skedtone {

namespace {

MessageText text_of(const char* from)
{
    MessageText text{};
    // Copying at most size - 1 characters leaves the last zero of the buffer as terminator.
    std::memcpy(text.data(), from, std::min(std::strlen(from), text.size() - 1));
    return text;
}

// Copies `from` without its leading and trailing spaces.
MessageText trimmed(const char* from, std::size_t length)
{
    std::size_t begin = 0;
    while (begin < length && from[begin] == ' ') ++begin;
    while (length > begin && from[length - 1] == ' ') --length;
    MessageText text{};
    // The copy has no bound of its own: callers must keep the length below the buffer size. The
    // callers here pass at most 11.
    std::memcpy(text.data(), from + begin, length - begin);
    return text;
}

// The standard-call number back to its six positions, with the 3DA0 and 3X
// prefixes restored.
MessageText unpack_standard_call(std::uint32_t number)
{
    char form[7] = {};
    // Position 0 is the most significant, so the division starts at position 5. Each position has
    // its own radix, which must equal the size of its alphabet or the lookup would miss characters
    // or run past them.
    for (std::size_t i = STANDARD_CALL_RADICES.size(); i-- > 0;) {
        const auto radix = static_cast<std::uint32_t>(STANDARD_CALL_RADICES[i]);
        form[i] = alphabet_characters(STANDARD_CALL_ALPHABETS[i])[number % radix];
        number /= radix;
    }
    const MessageText call = trimmed(form, 6);

    char restored[sizeof(MessageText) + 4];
    // The prefix 3DA0 is one character too long for the six positions and travels as 3D0, so
    // "3D0XYZ" becomes "3DA0XYZ".
    if (std::strncmp(call.data(), "3D0", 3) == 0 && call[3] != '\0') {
        std::snprintf(restored, sizeof restored, "3DA0%s", call.data() + 3);
        return text_of(restored);
    }
    // A Q followed by a letter stands for 3X and that letter: "QA0XYZ" becomes "3XA0XYZ". A Q
    // followed by a digit is left as it is.
    if (call[0] == 'Q' && call[1] >= 'A' && call[1] <= 'Z') {
        std::snprintf(restored, sizeof restored, "3X%s", call.data() + 1);
        return text_of(restored);
    }
    return call;
}

// Joins the non-empty words with single spaces.
MessageText join(std::initializer_list<const char*> words)
{
    MessageText text{};
    std::size_t used = 0;
    for (const char* word : words) {
        if (word[0] == '\0') continue;
        const int written = std::snprintf(text.data() + used, text.size() - used, used == 0 ? "%s" : " %s", word);
        used += static_cast<std::size_t>(written);
        // snprintf returns the length it wanted to write, so a cut word pushes `used` to the
        // buffer size or beyond. Stopping here keeps text.size() - used from wrapping on the next
        // word.
        if (used >= text.size()) break;
    }
    return text;
}

}  // namespace

// The suffix flag matters only for standard and hashed calls; the tokens and CQ forms ignore it.
MessageText unpack_call_field(std::uint32_t field, bool suffix, int message_type)
{
    char text[sizeof(MessageText) + 4];
    const char* const suffix_text = !suffix ? "" : message_type == 2 ? "/P" : "/R";
    switch (classify_call_field(field)) {
    case CallFieldKind::De: return text_of("DE");
    case CallFieldKind::Qrz: return text_of("QRZ");
    case CallFieldKind::Cq: return text_of("CQ");
    case CallFieldKind::CqNumber:
        std::snprintf(text, sizeof text, "CQ %03u", field - FIRST_CQ_MODIFIER_CALL);
        return text_of(text);
    case CallFieldKind::CqLetters: {
        std::uint32_t value = field - static_cast<std::uint32_t>(FIRST_CQ_LETTERS_CALL);
        char letters[8] = {};
        int count = 0;
        // Base-27 digits come out last letter first: 132 gives X (24), then D (4), and the loop
        // below reverses them to "CQ DX". The limit of 5 keeps the count within `letters` for any
        // value.
        while (value > 0 && count < 5) {
            letters[count++] = alphabet_characters(ALPHABET_27)[value % 27];
            value /= 27;
        }
        std::snprintf(text, sizeof text, "CQ ");
        for (int i = count - 1; i >= 0; --i) {
            std::strncat(text, &letters[i], 1);
        }
        // A value of 0 yields no letters, and trimming then reduces "CQ " to "CQ".
        return trimmed(text, std::strlen(text));
    }
    case CallFieldKind::Unused: return text_of("<?>");
    case CallFieldKind::Hashed:
        std::snprintf(text, sizeof text, "%s%s", HASHED_CALL_TEXT, suffix_text);
        return text_of(text);
    case CallFieldKind::Standard: break;
    }
    const MessageText call = unpack_standard_call(field - static_cast<std::uint32_t>(FIRST_STANDARD_CALL));
    std::snprintf(text, sizeof text, "%s%s", call.data(), suffix_text);
    return text_of(text);
}

MessageText unpack_grid_word(std::uint32_t grid_word)
{
    const bool r_flag = (grid_word & 0x8000u) != 0;
    const std::uint32_t grid = grid_word & 0x7FFFu;
    char text[24];
    // The locator is a mixed-radix number: 10320 gives 10320 / 1800 = 5 (F), 103 % 18 = 13 (N),
    // then 2 and 0, so "FN20", or "R FN20" with the flag.
    if (grid < static_cast<std::uint32_t>(GRID_LIMIT)) {
        std::snprintf(text, sizeof text, "%s%c%c%u%u", r_flag ? "R " : "", static_cast<char>('A' + grid / 1800),
                      static_cast<char>('A' + grid / 100 % 18), grid / 10 % 10, grid % 10);
        return text_of(text);
    }
    // The four codes above GRID_LIMIT have these meanings only without the R flag. With it they
    // are read as reports, so 32402 prints "R-33".
    if (!r_flag) {
        switch (grid - static_cast<std::uint32_t>(GRID_LIMIT)) {
        case 1: return text_of("");
        case 2: return text_of("RRR");
        case 3: return text_of("RR73");
        case 4: return text_of("73");
        default: break;
        }
    }
    // Undoes the packer's offset of 32435: 32420 prints "-15", or "R-15" with the flag, and 32440
    // prints "+05". The width of 3 counts the sign.
    const int report = static_cast<int>(grid) - (GRID_LIMIT + 35);
    std::snprintf(text, sizeof text, "%s%+03d", r_flag ? "R" : "", report);
    return text_of(text);
}

MessageText unpack_full_call(std::uint64_t value)
{
    char call[12] = {};
    // Eleven divisions fill the positions from the right, so 420 gives "1" (2), then "A" (11), and
    // the rest become spaces that trimming removes. A 58-bit field can exceed 38^11; what is left
    // of the quotient is then dropped.
    for (int i = 10; i >= 0; --i) {
        call[i] = alphabet_characters(ALPHABET_38)[value % 38];
        value /= 38;
    }
    return trimmed(call, 11);
}

MessageText unpack_free_text(const Payload77& payload)
{
    // The 71-bit number in nine bytes, most significant first, divided by 42
    // thirteen times: the remainders are the characters, last one first.
    std::array<std::uint8_t, 9> number{};
    constexpr int end = TEXT_NUMBER_FIELD.first_bit + TEXT_NUMBER_FIELD.width;
    // The bytes are cut from the low end, as 71 is no multiple of 8: the last byte is bits 63-70,
    // while the first would start at bit -1 and so takes only the 7 bits 0-6.
    for (int i = 0; i < 9; ++i) {
        const int start = end - 8 * (i + 1);
        number[static_cast<std::size_t>(8 - i)] = static_cast<std::uint8_t>(
            start >= 0 ? get_payload_bits(payload, start, 8) : get_payload_bits(payload, 0, 8 + start));
    }
    char text[FREE_TEXT_LENGTH + 1] = {};
    for (int position = FREE_TEXT_LENGTH - 1; position >= 0; --position) {
        unsigned remainder = 0;
        // Long division, one byte at a time. The remainder carried over is at most 41, so value is
        // at most 10751 and its quotient at most 255, which fits the byte.
        for (auto& byte : number) {
            const unsigned value = (remainder << 8) | byte;
            byte = static_cast<std::uint8_t>(value / 42);
            remainder = value % 42;
        }
        text[position] = alphabet_characters(ALPHABET_42)[remainder];
    }
    // Only trailing spaces go; leading ones are kept as part of the text.
    std::size_t length = FREE_TEXT_LENGTH;
    while (length > 0 && text[length - 1] == ' ') --length;
    MessageText result{};
    std::memcpy(result.data(), text, length);
    return result;
}

UnpackResult unpack_message(const Payload77& payload, MessageText& text)
{
    // Cleared first, so that an unknown type leaves an empty text and not the caller's old one.
    text = MessageText{};
    const int type = payload_message_type(payload);
    if (type == 0 && payload_subtype(payload) == 0) {
        text = unpack_free_text(payload);
        return UnpackResult::Unpacked;
    }
    if (type == 1 || type == 2) {
        const auto field = [&](const PayloadField& f) { return static_cast<std::uint32_t>(get_field(payload, f)); };
        const MessageText first = unpack_call_field(field(FIRST_CALL_FIELD), field(FIRST_SUFFIX_FIELD) != 0, type);
        const MessageText second = unpack_call_field(field(SECOND_CALL_FIELD), field(SECOND_SUFFIX_FIELD) != 0, type);
        // The R flag goes back to bit 15, just above the 15-bit grid field, where unpack_grid_word
        // looks for it.
        const MessageText grid = unpack_grid_word(field(R_FLAG_FIELD) << GRID_FIELD.width | field(GRID_FIELD));
        text = join({first.data(), second.data(), grid.data()});
        return UnpackResult::Unpacked;
    }
    if (type == 4) {
        const MessageText full = unpack_full_call(get_field(payload, FULL_CALL_FIELD));
        const bool hashed_second = get_field(payload, HASHED_SECOND_FIELD) != 0;
        const auto acknowledgement = get_field(payload, ACKNOWLEDGEMENT_FIELD);
        const bool cq = get_field(payload, CQ_FLAG_FIELD) != 0;
        // Indexed by a 2-bit field, so the four entries cover every value; their order must match
        // acknowledgement_code in the packer.
        const char* const acknowledgements[] = {"", "RRR", "RR73", "73"};
        // The CQ flag wins over the other fields: the hash, the order bit and the acknowledgement
        // are then not shown.
        if (cq) {
            text = join({"CQ", full.data()});
        } else if (hashed_second) {
            text = join({full.data(), HASHED_CALL_TEXT, acknowledgements[acknowledgement]});
        } else {
            text = join({HASHED_CALL_TEXT, full.data(), acknowledgements[acknowledgement]});
        }
        return UnpackResult::Unpacked;
    }
    return UnpackResult::UnknownType;
}

}  // namespace skedtone
