#include "message/call_field.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skedtone {
namespace {

struct FieldCase {
    const char* text;
    std::int32_t field;
    bool suffix;
};

TEST(CallField, TokensCqFormsAndCalls)
{
    const FieldCase cases[] = {
        {"DE", 0, false},
        {"QRZ", 1, false},
        {"CQ", 2, false},
        {"CQ 000", 3, false},
        {"CQ 007", 10, false},
        {"CQ 999", 1002, false},
        {"CQ Q", 1020, false},
        {"CQ DX", 1135, false},
        {"CQ ZZZZ", 532443, false},
        {"CQ ", 1003, false},
        // Eight characters are no CQ form: hashed like a call, space and all.
        {"CQ ABCDE", 2843399, false},
        {"Q1ABC", 11395945, false},
        {"Q1ABC/P", 11395945, true},
        {"Q1ABC/R", 11395945, true},
        {"QA1ABC", FIRST_STANDARD_CALL + 193307529, false},
        {"AB1", FIRST_STANDARD_CALL + 80129493, false},
        {"1A2B", FIRST_STANDARD_CALL + 16180884, false},
        {"3DA0QQ", FIRST_STANDARD_CALL + 30915162, false},
        {"3XQ1QQ", FIRST_STANDARD_CALL + 196468875, false},
        // Calls that cannot be numbered are hashed, a suffix inside the hash.
        {"Q1ABCD", 4482978, false},
        {"QJ4/Q1ABC", 4569772, false},
        {"QJ4/Q1ABC/P", 4569787, false},
        {"ABC", 5822741, false},
    };
    for (const auto& tc : cases) {
        bool suffix = !tc.suffix;
        EXPECT_EQ(encode_call_field(tc.text, suffix), tc.field) << '"' << tc.text << '"';
        EXPECT_EQ(suffix, tc.suffix) << '"' << tc.text << '"';
    }
}

TEST(CallField, RefusesInvalidFieldsAndTokensInOtherCase)
{
    const char* refused[] = {
        "de", "cq", "CQ 12", "CQ 1234", "CQ 12A", "CQ A1", "CQ dx",
        "AB", "", "/P", "ABCDEFGHIJKL",  // too short or too long to hash
        "<Q1ABC>", "q1abc", "Q1ABC\t", "Q1\xC3\x89", "Q1-ABC",
    };
    for (const char* text : refused) {
        bool suffix = false;
        EXPECT_EQ(encode_call_field(text, suffix), -1) << '"' << text << '"';
    }
}

TEST(BaseCall, NumbersStandardCallsInTheirSixPositions)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Q1ABC", 5138049},
        {"QA1ABC", 193307529},
        {"AB1", 80129493},
        {"1A2B", 16180884},
        {"3DA0QQ", 30915162},
        {"3XQ1QQ", 196468875},
        {"3DA0", -1},     // fits no rule
        {"Q1ABCD", -1},   // digit in second place, six characters
        {"QA1ABCD", -1},  // digit in third place, seven characters
        {"Q1", -1},
        {"QAB1", -1},     // no digit in the call area
        {"Q1A2C", -1},    // digit in the suffix
        {"Q1abc", -1},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(encode_base_call(text, static_cast<int>(std::string(text).size())), number) << '"' << text << '"';
    }
    // The length may stop short of the text, as a /P suffix is left out.
    EXPECT_EQ(encode_base_call("Q1ABC/P", 5), 5138049);
    // The largest number still fits the 28-bit call field.
    EXPECT_EQ(encode_base_call("ZZ9ZZZ", 6), 262177559);
}

TEST(CqModifier, ReadsOnlyTheWordAfterCq)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"CQ DX Q1ABC FN42", 1132},
        {"CQ ABCDE Q1ABC", -1},  // five letters
        {"CQ  Q1ABC", 1000},     // empty word
        {"CQ ", 1000},
        {"CQ 007", 7},
        {"CQ 999 Q1ABC", 999},
        {"CQ ZZZZ", 1000 + 531440},
        {"CQ 12", -1},
        {"CQ 1234", -1},
        {"CQ 12A", -1},
        {"CQ A1", -1},
        {"CQ dx", -1},
        {"CQ D\xC3", -1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(encode_cq_modifier(text), value) << '"' << text << '"';
    }
}

TEST(CallHash, TakesTheTopBitsOfTheWrappedProduct)
{
    EXPECT_EQ(call_hash("Q1ABC", 22), 3133693u);
    EXPECT_EQ(call_hash("Q1ABC", 12), 3060u);
    EXPECT_EQ(call_hash("QJ4/Q1ABC", 22), 2506180u);
    EXPECT_EQ(call_hash("QJ4/Q1ABC", 12), 2447u);
    EXPECT_EQ(call_hash("Q1ABC/P", 12), 1490u);
    EXPECT_EQ(call_hash("Q9XYZ", 12), 3680u);
    EXPECT_EQ(call_hash("", 22), 0u);
    EXPECT_EQ(call_hash("     ", 12), 0u);
    // Only the first 11 characters count; a twelfth may be anything.
    EXPECT_EQ(call_hash("ABCDEFGHIJK", 22), call_hash("ABCDEFGHIJKq", 22));
    // The 12-bit hash is the 22-bit hash less its 10 low bits.
    for (const char* text : {"Q1ABC", "ZZZZZZZZZZZ", "9/9/9/9/9/9", "A"}) {
        EXPECT_EQ(*call_hash(text, 12), *call_hash(text, 22) >> 10) << text;
    }
}

TEST(CallHash, FailsOnCharactersOutsideItsAlphabet)
{
    for (const char* text : {"q1abc", "<Q1ABC>", "Q1ABC+", "Q1\tABC", "\xFF"}) {
        EXPECT_FALSE(call_hash(text, 22).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace skedtone
