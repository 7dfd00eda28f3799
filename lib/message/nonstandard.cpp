#include "message/nonstandard.hpp"

#include "message/call_field.hpp"
#include "message/layout.hpp"
#include "message/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace skedtone {

namespace {

constexpr int FULL_CALL_LENGTH = 11;
constexpr std::size_t MIN_CALL_LENGTH = 3;

// A call without its angle brackets: one leading "<" left out, ending before
// the first ">", and never longer than 11 characters.
using BareCall = std::array<char, FULL_CALL_LENGTH + 1>;

BareCall bare_call(const char* field)
{
    BareCall bare{};
    const char* from = field[0] == '<' ? field + 1 : field;
    for (int i = 0; i < FULL_CALL_LENGTH && from[i] != '\0' && from[i] != '>'; ++i) {
        bare[static_cast<std::size_t>(i)] = from[i];
    }
    return bare;
}

bool is_bracketed(const char* field)
{
    return field[0] == '<' && has_suffix(field, ">");
}

// The call read as a base-38 number, right-aligned behind leading spaces.
// It stays below 38^11 < 2^58. Fails on a character outside ALPHABET_38.
bool encode_full_call(const char* call, std::uint64_t& value)
{
    value = 0;
    for (const char* c = call; *c != '\0'; ++c) {
        const int code = char_code(*c, ALPHABET_38);
        if (code < 0) {
            return false;
        }
        value = value * 38u + static_cast<std::uint64_t>(code);
    }
    return true;
}

std::uint32_t acknowledgement_code(const char* third)
{
    if (text_equals(third, "RRR")) return 1;
    if (text_equals(third, "RR73")) return 2;
    if (text_equals(third, "73")) return 3;
    return 0;
}

}  // namespace

NonstandardResult encode_type4_message(Payload77& payload, const char* first, const char* second, const char* third)
{
    if (first == nullptr) first = "";
    if (second == nullptr) second = "";
    if (third == nullptr) third = "";
    const bool cq = text_equals(first, "CQ") || has_prefix(first, "CQ ");
    if (!cq && std::strlen(first) < MIN_CALL_LENGTH) return NonstandardResult::HashedCallRefused;
    if (std::strlen(second) < MIN_CALL_LENGTH) return NonstandardResult::FullCallRefused;

    // A CQ sends only the full call; otherwise the bracketed second call, or
    // else the first call, is the one hashed.
    const char* full_field = second;
    const char* hashed_field = nullptr;
    bool hashed_second = false;
    if (!cq) {
        hashed_second = is_bracketed(second);
        hashed_field = hashed_second ? second : first;
        full_field = hashed_second ? first : second;
    }

    std::uint32_t hash = 0;
    if (hashed_field != nullptr) {
        const auto call_hash_12 = call_hash(bare_call(hashed_field).data(), 12);
        if (!call_hash_12) return NonstandardResult::HashedCallRefused;
        hash = *call_hash_12;
    }

    std::uint64_t full_call = 0;
    if (!encode_full_call(bare_call(full_field).data(), full_call)) return NonstandardResult::FullCallRefused;

    Payload77 packed{};
    put_field(packed, HASHED_CALL_FIELD, hash);
    put_field(packed, FULL_CALL_FIELD, full_call);
    put_field(packed, HASHED_SECOND_FIELD, hashed_second ? 1u : 0u);
    put_field(packed, ACKNOWLEDGEMENT_FIELD, cq ? 0u : acknowledgement_code(third));
    put_field(packed, CQ_FLAG_FIELD, cq ? 1u : 0u);
    put_field(packed, MESSAGE_TYPE_FIELD, 4u);
    payload = packed;
    return NonstandardResult::Packed;
}

}  // namespace skedtone
