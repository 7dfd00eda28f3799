// Where each field of each message type lies in the 77 payload bits: one
// table per type, read by the packers, the unpacker and every tool that
// describes a payload.
#pragma once

#include "payload.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace skedtone {

enum class FieldId {
    MessageType,
    Subtype,
    TextNumber,
    FirstCall,
    FirstSuffix,
    SecondCall,
    SecondSuffix,
    RFlag,
    GridField,
    HashedCall,
    FullCall,
    HashedSecond,
    Acknowledgement,
    CqFlag,
};

struct PayloadField {
    FieldId id;
    const char* name;
    int first_bit;
    int width;
};

// Every type: the 3-bit message type last, and for type 0 a subtype before it.
inline constexpr PayloadField MESSAGE_TYPE_FIELD = {FieldId::MessageType, "message type", 74, 3};
inline constexpr PayloadField SUBTYPE_FIELD = {FieldId::Subtype, "subtype", 71, 3};

// Type 0.0, free text: 13 characters as one 71-bit base-42 number.
inline constexpr PayloadField TEXT_NUMBER_FIELD = {FieldId::TextNumber, "text number", 0, 71};

// Types 1 and 2, standard messages: two 28-bit call fields, each with a flag
// for its /R (type 1) or /P (type 2) suffix, then the R flag and the 15-bit
// grid field of a locator, report or acknowledgement.
inline constexpr PayloadField FIRST_CALL_FIELD = {FieldId::FirstCall, "first call", 0, 28};
inline constexpr PayloadField FIRST_SUFFIX_FIELD = {FieldId::FirstSuffix, "first suffix flag", 28, 1};
inline constexpr PayloadField SECOND_CALL_FIELD = {FieldId::SecondCall, "second call", 29, 28};
inline constexpr PayloadField SECOND_SUFFIX_FIELD = {FieldId::SecondSuffix, "second suffix flag", 57, 1};
inline constexpr PayloadField R_FLAG_FIELD = {FieldId::RFlag, "R flag", 58, 1};
inline constexpr PayloadField GRID_FIELD = {FieldId::GridField, "grid field", 59, 15};

// Type 4, one nonstandard call: the 12-bit hash of the other call, the full
// call as a 58-bit base-38 number, which of the two is hashed, the
// acknowledgement and the CQ flag.
inline constexpr PayloadField HASHED_CALL_FIELD = {FieldId::HashedCall, "hashed call", 0, 12};
inline constexpr PayloadField FULL_CALL_FIELD = {FieldId::FullCall, "full call", 12, 58};
inline constexpr PayloadField HASHED_SECOND_FIELD = {FieldId::HashedSecond, "hashed call is second", 70, 1};
inline constexpr PayloadField ACKNOWLEDGEMENT_FIELD = {FieldId::Acknowledgement, "acknowledgement", 71, 2};
inline constexpr PayloadField CQ_FLAG_FIELD = {FieldId::CqFlag, "CQ flag", 73, 1};

inline constexpr std::array<PayloadField, 3> FREE_TEXT_LAYOUT = {TEXT_NUMBER_FIELD, SUBTYPE_FIELD, MESSAGE_TYPE_FIELD};
inline constexpr std::array<PayloadField, 7> STANDARD_LAYOUT = {
    FIRST_CALL_FIELD, FIRST_SUFFIX_FIELD, SECOND_CALL_FIELD, SECOND_SUFFIX_FIELD,
    R_FLAG_FIELD,     GRID_FIELD,         MESSAGE_TYPE_FIELD,
};
inline constexpr std::array<PayloadField, 6> NONSTANDARD_LAYOUT = {
    HASHED_CALL_FIELD,     FULL_CALL_FIELD, HASHED_SECOND_FIELD,
    ACKNOWLEDGEMENT_FIELD, CQ_FLAG_FIELD,   MESSAGE_TYPE_FIELD,
};

// A field's value; at most 64 bits wide (the 71-bit text number is read by
// unpack_free_text).
constexpr std::uint64_t get_field(const Payload77& payload, const PayloadField& field)
{
    return field.width > 64 ? 0 : get_payload_bits(payload, field.first_bit, field.width);
}

constexpr void put_field(Payload77& payload, const PayloadField& field, std::uint64_t value)
{
    if (field.width <= 64) put_payload_bits(payload, field.first_bit, field.width, value);
}

// Each layout covers bits 0-76 in order, without gaps or overlaps.
template <std::size_t N>
constexpr bool tiles_payload(const std::array<PayloadField, N>& layout)
{
    int next = 0;
    for (const PayloadField& field : layout) {
        if (field.first_bit != next || field.width < 1) return false;
        next += field.width;
    }
    return next == PAYLOAD_BITS;
}
static_assert(tiles_payload(FREE_TEXT_LAYOUT));
static_assert(tiles_payload(STANDARD_LAYOUT));
static_assert(tiles_payload(NONSTANDARD_LAYOUT));

// The 3-bit message type, and for type 0 the subtype.
constexpr int payload_message_type(const Payload77& payload)
{
    return static_cast<int>(get_field(payload, MESSAGE_TYPE_FIELD));
}

constexpr int payload_subtype(const Payload77& payload)
{
    return static_cast<int>(get_field(payload, SUBTYPE_FIELD));
}

// The layout of a payload's message type (and subtype, for type 0); empty
// for a type that skedtone does not produce.
std::span<const PayloadField> payload_layout(const Payload77& payload);

}  // namespace skedtone
