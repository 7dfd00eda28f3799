/*
 * Checks the text helpers that message packing rests on: the numbering of characters in six
 * alphabets, byte-for-byte comparisons, character classes, a decimal parser with a length limit,
 * and the splitter that takes one word off a line. The helpers are called directly with literal
 * input, and the tests share no state. Many rows sit just outside a range, where an off-by-one or
 * a sign error would show.
 */
#include "message/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace skedtone {
namespace {

// Expected codes for one character, with -1 where the alphabet lacks it. The space takes code 0 in
// the alphabets of 42, 38, 37 and 27, so '0' is 1 in the first three of these but 0 in those of 36
// and 10.
struct CodeCase {
    char c;
    int alphabet42, alphabet38, alphabet37, alphabet27, alphabet36, alphabet10;
};

TEST(CharCode, NumbersEveryCharacterInEachAlphabet)
{
    // '@' and '[' are the neighbours of 'A' and 'Z'. 0xC1 is 'A' with the high bit set, so a
    // lookup that dropped that bit would wrongly find a letter.
    const CodeCase cases[] = {
        {' ', 0, 0, 0, 0, -1, -1},
        {'0', 1, 1, 1, -1, 0, 0},
        {'9', 10, 10, 10, -1, 9, 9},
        {'A', 11, 11, 11, 1, 10, -1},
        {'Z', 36, 36, 36, 26, 35, -1},
        {'+', 37, -1, -1, -1, -1, -1},
        {'-', 38, -1, -1, -1, -1, -1},
        {'.', 39, -1, -1, -1, -1, -1},
        {'/', 40, 37, -1, -1, -1, -1},
        {'?', 41, -1, -1, -1, -1, -1},
        {'a', -1, -1, -1, -1, -1, -1},
        {'z', -1, -1, -1, -1, -1, -1},
        {'\0', -1, -1, -1, -1, -1, -1},
        {'\t', -1, -1, -1, -1, -1, -1},
        {'*', -1, -1, -1, -1, -1, -1},
        {'<', -1, -1, -1, -1, -1, -1},
        {'@', -1, -1, -1, -1, -1, -1},
        {'[', -1, -1, -1, -1, -1, -1},
        {static_cast<char>(0xC1), -1, -1, -1, -1, -1, -1},
        {static_cast<char>(0xFF), -1, -1, -1, -1, -1, -1},
    };
    for (const auto& tc : cases) {
        // The number is printed through unsigned char because several of these characters have no
        // visible form, and 0xC1 would be negative where char is signed.
        SCOPED_TRACE(std::string("character code ") + std::to_string(static_cast<unsigned char>(tc.c)));
        EXPECT_EQ(char_code(tc.c, ALPHABET_42), tc.alphabet42);
        EXPECT_EQ(char_code(tc.c, ALPHABET_38), tc.alphabet38);
        EXPECT_EQ(char_code(tc.c, ALPHABET_37), tc.alphabet37);
        EXPECT_EQ(char_code(tc.c, ALPHABET_27), tc.alphabet27);
        EXPECT_EQ(char_code(tc.c, ALPHABET_36), tc.alphabet36);
        EXPECT_EQ(char_code(tc.c, ALPHABET_10), tc.alphabet10);
    }
}

TEST(CharCode, EachAlphabetHasAsManyCodesAsItsName)
{
    const std::pair<AlphabetKind, int> alphabets[] = {
        {ALPHABET_42, 42}, {ALPHABET_38, 38}, {ALPHABET_37, 37},
        {ALPHABET_27, 27}, {ALPHABET_36, 36}, {ALPHABET_10, 10},
    };
    for (const auto& [kind, size] : alphabets) {
        // Counts how many of the 256 byte values map to each code. A count of 0 would be a hole in
        // the alphabet, and 2 would mean that two characters could not be told apart when
        // unpacked.
        std::vector<int> seen(static_cast<std::size_t>(size), 0);
        for (int byte = 0; byte < 256; ++byte) {
            const int code = char_code(static_cast<char>(byte), kind);
            if (code >= 0) {
                // Has to be an ASSERT: a code past the end would otherwise index outside the
                // vector on the next line.
                ASSERT_LT(code, size);
                ++seen[static_cast<std::size_t>(code)];
            }
        }
        for (int code = 0; code < size; ++code) {
            EXPECT_EQ(seen[static_cast<std::size_t>(code)], 1) << "alphabet of " << size << ", code " << code;
        }
    }
}

TEST(TextPrimitives, PrefixSuffixAndEqualityAreByteForByte)
{
    EXPECT_TRUE(has_prefix("CQ DX", "CQ "));
    EXPECT_TRUE(has_prefix("CQ", ""));
    EXPECT_FALSE(has_prefix("CQ", "CQ "));
    EXPECT_FALSE(has_prefix("cq DX", "CQ "));

    EXPECT_TRUE(has_suffix("Q1ABC/P", "/P"));
    EXPECT_TRUE(has_suffix("/P", "/P"));
    EXPECT_TRUE(has_suffix("Q1ABC", ""));
    // The text is shorter than the suffix, so the comparison must not begin before the start of
    // the text.
    EXPECT_FALSE(has_suffix("P", "/P"));
    EXPECT_FALSE(has_suffix("Q1ABC/p", "/P"));

    EXPECT_TRUE(text_equals("", ""));
    EXPECT_TRUE(text_equals("RR73", "RR73"));
    EXPECT_FALSE(text_equals("RR73", "RR7"));
    EXPECT_FALSE(text_equals("de", "DE"));
}

TEST(TextPrimitives, CharacterClasses)
{
    EXPECT_TRUE(char_in_range('A', 'A', 'R'));
    EXPECT_TRUE(char_in_range('R', 'A', 'R'));
    EXPECT_FALSE(char_in_range('S', 'A', 'R'));
    // Bytes above 127 compare as negative values, below every letter.
    EXPECT_FALSE(char_in_range(static_cast<char>(0xC1), 'A', 'R'));
    // As signed values this is -63 between -128 and 65; compared unsigned, 193 would lie above the
    // upper bound.
    EXPECT_TRUE(char_in_range(static_cast<char>(0xC1), static_cast<char>(0x80), 'A'));

    EXPECT_TRUE(is_decimal_digit('0'));
    EXPECT_TRUE(is_decimal_digit('9'));
    EXPECT_FALSE(is_decimal_digit('a'));
    EXPECT_TRUE(is_ascii_letter('a'));
    EXPECT_TRUE(is_ascii_letter('Z'));
    EXPECT_FALSE(is_ascii_letter('@'));
    EXPECT_FALSE(is_ascii_letter('['));
    EXPECT_TRUE(is_blank(' '));
    EXPECT_FALSE(is_blank('\t'));
    EXPECT_FALSE(is_blank('\0'));
}

TEST(TextPrimitives, ParseSignedDecimalCountsTheSignInItsLimit)
{
    // With a limit of 3, "-123" is read as '-', '1', '2' and gives -12, while "123" keeps its
    // three digits. Reading stops at the first character that does not fit, so "5x" gives 5 and
    // "R-05" gives 0.
    const std::pair<const char*, int> cases[] = {
        {"+07", 7}, {"-123", -12}, {"123", 123}, {"1234", 123}, {"R-05", 0}, {"-0", 0},
        {"+", 0},   {"", 0},       {"-9", -9},   {"5x", 5},     {"+-5", 0},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_signed_decimal(text, 3), value) << '"' << text << '"';
    }
}

TEST(TakeField, CopiesOneWordCutToCapacityAndSkipsTheSpacesBehindIt)
{
    struct Case {
        const char* text;
        const char* field;
        const char* rest;
    };
    const Case cases[] = {
        {"Q1ABC Q9XYZ", "Q1ABC", "Q9XYZ"},
        {"Q1ABC   Q9XYZ", "Q1ABC", "Q9XYZ"},
        {"Q1ABC   ", "Q1ABC", ""},
        {" Q1ABC", "", "Q1ABC"},          // a leading space gives an empty field
        {"", "", ""},
        {"ABCDEFGHIJK X", "ABCDEFGHIJK", "X"},   // 11 characters fit
        {"ABCDEFGHIJKLMN X", "ABCDEFGHIJK", "X"},  // the rest of a long word is passed over
        {"A\tB C", "A\tB", "C"},           // only the space separates
    };
    for (const auto& tc : cases) {
        std::array<char, 12> field;
        // Filled with a visible character so that bytes the call leaves unwritten show up in the
        // loop below, which expects zeros from the end of the word to the end of the array.
        field.fill('#');
        const char* rest = take_field(field, tc.text);
        EXPECT_STREQ(field.data(), tc.field) << '"' << tc.text << '"';
        EXPECT_STREQ(rest, tc.rest) << '"' << tc.text << '"';
        for (std::size_t i = std::string(tc.field).size(); i < field.size(); ++i) {
            EXPECT_EQ(field[i], '\0') << "byte " << i << " of the field for \"" << tc.text << '"';
        }
    }

    // The capacity follows the size of the array: 20 bytes hold 19 characters and the terminator.
    std::array<char, 20> third;
    take_field(third, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_STREQ(third.data(), "ABCDEFGHIJKLMNOPQRS");
    take_field(third, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_STREQ(third.data(), "ABCDEFGHIJKLMNOPQRS");
}

}  // namespace
}  // namespace skedtone
