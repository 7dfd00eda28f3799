#include "message/standard.hpp"

#include "message/call_field.hpp"
#include "message/layout.hpp"
#include "message/text.hpp"

#include <cstring>

namespace skedtone {

namespace {

constexpr std::uint32_t GRID_NONE = GRID_LIMIT + 1;
constexpr std::uint32_t GRID_RRR = GRID_LIMIT + 2;
constexpr std::uint32_t GRID_RR73 = GRID_LIMIT + 3;
constexpr std::uint32_t GRID_73 = GRID_LIMIT + 4;
// A report r travels as r + REPORT_OFFSET, modulo 2^16.
constexpr std::int32_t REPORT_OFFSET = GRID_LIMIT + 35;
constexpr std::uint32_t R_FLAG = 1u << 15;
// Reports carry a sign and at most two digits.
constexpr int REPORT_DIGIT_LIMIT = 3;

bool has_portable_suffix(const char* field)
{
    return has_suffix(field, "/P");
}

bool has_rover_suffix(const char* field)
{
    return has_suffix(field, "/R");
}

bool is_cq_field(const char* field)
{
    return text_equals(field, "CQ") || has_prefix(field, "CQ ");
}

// A CQ that names a compound call ("CQ QJ4/Q1ABC") must send the call in full,
// which only message type 4 can; a plain /P or /R suffix is no compound call.
bool names_compound_call(const char* call)
{
    const char* slash = std::strchr(call, '/');
    return slash != nullptr && slash - call >= 2 && !text_equals(slash, "/P") && !text_equals(slash, "/R");
}

std::uint32_t report_word(const char* text)
{
    const int report = parse_signed_decimal(text, REPORT_DIGIT_LIMIT);
    return static_cast<std::uint32_t>(report + REPORT_OFFSET) & 0xFFFFu;
}

// The 16-bit grid word: the R flag over the 15-bit grid field. Anything that is
// not empty, an acknowledgement or a locator is read as a report.
std::uint32_t encode_grid_word(const char* third)
{
    if (third == nullptr || third[0] == '\0') return GRID_NONE;
    if (text_equals(third, "RRR")) return GRID_RRR;
    if (text_equals(third, "RR73")) return GRID_RR73;
    if (text_equals(third, "73")) return GRID_73;
    if (starts_with_grid_locator(third)) {
        return static_cast<std::uint32_t>((third[0] - 'A') * 1800 + (third[1] - 'A') * 100 +
                                          (third[2] - '0') * 10 + (third[3] - '0'));
    }
    if (third[0] == 'R') {
        return report_word(third + 1) | R_FLAG;
    }
    return report_word(third);
}

}  // namespace

bool starts_with_grid_locator(const char* text)
{
    // Each test stops at the end of the text before the next one reads past it.
    return char_in_range(text[0], 'A', 'R') && char_in_range(text[1], 'A', 'R') && is_decimal_digit(text[2]) &&
           is_decimal_digit(text[3]);
}

StandardResult encode_type1_message(Payload77& payload, const char* first, const char* second, const char* third)
{
    if (first == nullptr) return StandardResult::FirstFieldRefused;
    if (second == nullptr) return StandardResult::SecondFieldRefused;
    bool first_suffix = false;
    bool second_suffix = false;
    const std::int32_t first_field = encode_call_field(first, first_suffix);
    const std::int32_t second_field = encode_call_field(second, second_suffix);
    if (first_field < 0) return StandardResult::FirstFieldRefused;
    if (second_field < 0) return StandardResult::SecondFieldRefused;

    // Type 2 marks /P calls; a message cannot mix /P with /R, since the one
    // suffix flag per call would not tell them apart.
    int message_type = 1;
    if (has_portable_suffix(first) || has_portable_suffix(second)) {
        if (has_rover_suffix(first) || has_rover_suffix(second)) return StandardResult::MixedSuffixes;
        message_type = 2;
    }

    if (is_cq_field(first) && names_compound_call(second)) return StandardResult::SecondFieldRefused;

    const std::uint32_t grid_word = encode_grid_word(third);

    // The first call's flag marks a /P or /R suffix even when the call is
    // hashed; a hashed second call keeps its flag at 0.
    const bool first_flag = first_suffix || has_portable_suffix(first) || has_rover_suffix(first);

    Payload77 packed{};
    put_field(packed, FIRST_CALL_FIELD, static_cast<std::uint32_t>(first_field));
    put_field(packed, FIRST_SUFFIX_FIELD, first_flag ? 1u : 0u);
    put_field(packed, SECOND_CALL_FIELD, static_cast<std::uint32_t>(second_field));
    put_field(packed, SECOND_SUFFIX_FIELD, second_suffix ? 1u : 0u);
    put_field(packed, R_FLAG_FIELD, (grid_word & R_FLAG) != 0 ? 1u : 0u);
    put_field(packed, GRID_FIELD, grid_word & ~R_FLAG);
    put_field(packed, MESSAGE_TYPE_FIELD, static_cast<std::uint64_t>(message_type));
    payload = packed;
    return StandardResult::Packed;
}

}  // namespace skedtone
