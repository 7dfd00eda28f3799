/*
 * Checks how a message text is cut into fields at spaces and which packer turns them into the
 * payload. Cutting is tested alone first; routing is then tested by comparing the payload from
 * encode_message_text with the one the expected packer makes from fields written out by hand.
 * Fixed payload bytes, texts that must be refused with 5 and a run of pseudo-random texts complete
 * the checks.
 */
#include "message/dispatch.hpp"

#include "message/free_text.hpp"
#include "message/nonstandard.hpp"
#include "message/standard.hpp"
#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace skedtone {
namespace {

using testing::to_hex;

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
        // Twelve bytes hold 11 characters and the terminating zero. The '#' fill gives the loop
        // below something to find: take_field must zero the whole tail, not just end the word.
        std::array<char, 12> field;
        field.fill('#');
        const char* rest = take_field(field, tc.text);
        EXPECT_STREQ(field.data(), tc.field) << '"' << tc.text << '"';
        EXPECT_STREQ(rest, tc.rest) << '"' << tc.text << '"';
        for (std::size_t i = std::string(tc.field).size(); i < field.size(); ++i) {
            EXPECT_EQ(field[i], '\0') << "byte " << i << " of the field for \"" << tc.text << '"';
        }
    }

    // The cut follows the array's size: 20 bytes keep 19 characters, so the S still fits and the T
    // of the second text is dropped.
    std::array<char, 20> third;
    take_field(third, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_STREQ(third.data(), "ABCDEFGHIJKLMNOPQRS");
    take_field(third, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_STREQ(third.data(), "ABCDEFGHIJKLMNOPQRS");
}

enum class Packer { Standard, Nonstandard, FreeText };

struct DispatchCase {
    const char* text;
    Packer packer;
    // The fields the packer must see; free text always sees the whole text.
    const char* first;
    const char* second;
    const char* third;
};

// Calls the packer directly, past encode_message_text, so the expected payload does not depend on
// the routing under test. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Payload77 packed_by(const DispatchCase& tc)
{
    Payload77 expected{};
    int rc = -1;
    switch (tc.packer) {
    case Packer::Standard: rc = encode_type1_message(expected, tc.first, tc.second, tc.third); break;
    case Packer::Nonstandard: rc = encode_type4_message(expected, tc.first, tc.second, tc.third); break;
    case Packer::FreeText: rc = encode_free_text(expected, tc.text); break;
    }
    EXPECT_EQ(rc, 0) << "the expected packer refuses \"" << tc.text << '"';
    return expected;
}

TEST(EncodeMessageText, CutsFieldsAndOffersThemToThePackersInOrder)
{
    // A short word after CQ joins the first field, as in "CQ DX" or "CQ 123". Five letters or four
    // digits do not: CQ then stands alone and the later words each move one field on, which makes
    // Q1ABC the third field of "CQ POTAS Q1ABC".
    const DispatchCase cases[] = {
        {"Q1ABC Q9XYZ FN42", Packer::Standard, "Q1ABC", "Q9XYZ", "FN42"},
        {"CQ Q1ABC FN42", Packer::Standard, "CQ", "Q1ABC", "FN42"},
        {"CQ DX Q1ABC FN42", Packer::Standard, "CQ DX", "Q1ABC", "FN42"},
        {"CQ 123 Q1ABC FN42", Packer::Standard, "CQ 123", "Q1ABC", "FN42"},
        {"CQ TEST Q1ABC FN42", Packer::Standard, "CQ TEST", "Q1ABC", "FN42"},
        {"CQ POTAS Q1ABC", Packer::Standard, "CQ", "POTAS", "Q1ABC"},   // five letters: no modifier
        {"CQ 1234 Q1ABC", Packer::Standard, "CQ", "1234", "Q1ABC"},
        {"CQ  Q1ABC", Packer::Standard, "CQ ", "Q1ABC", ""},             // empty modifier word
        {"Q1ABC   Q9XYZ   RR73   ", Packer::Standard, "Q1ABC", "Q9XYZ", "RR73"},
        {"CQDX Q1ABC", Packer::Standard, "CQDX", "Q1ABC", ""},
        // A first word of 12 characters is cut to 11, which can still be hashed.
        {"ABCDEFGHIJKL Q1ABC", Packer::Standard, "ABCDEFGHIJK", "Q1ABC", ""},
        {"CQ QJ4/Q1ABC", Packer::Nonstandard, "CQ", "QJ4/Q1ABC", ""},
        {"<Q9XYZ> QJ4/Q1ABC RR73", Packer::Nonstandard, "<Q9XYZ>", "QJ4/Q1ABC", "RR73"},
        {"Q1ABC/P Q9XYZ/R RRR", Packer::Nonstandard, "Q1ABC/P", "Q9XYZ/R", "RRR"},
        {" Q1ABC Q9XYZ", Packer::FreeText, "", "", ""},        // empty first field
        {"TNX ALL 73 GL", Packer::FreeText, "", "", ""},       // four words
        {"ABCDEFGHIJKLM", Packer::FreeText, "", "", ""},       // one 13-letter word
        {"", Packer::FreeText, "", "", ""},
        {"HELLO", Packer::FreeText, "", "", ""},
    };
    for (const auto& tc : cases) {
        const Payload77 expected = packed_by(tc);
        Payload77 payload;
        // Set bits beforehand, so that one the packer should clear but leaves alone makes the
        // comparison fail.
        payload.fill(0xFF);
        ASSERT_EQ(encode_message_text(payload, tc.text), 0) << '"' << tc.text << '"';
        EXPECT_EQ(to_hex(payload), to_hex(expected)) << '"' << tc.text << '"';
    }
}

// Literal bytes catch a fault in a packer itself, which the comparison above would miss because
// both sides call the same packer. Bits 5 to 3 of the last byte tell the type: 0x88 gives 1, 0x60
// and 0xA0 give 4, and free text gives 0.
TEST(EncodeMessageText, PacksTheWorkedExamples)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CQ Q1ABC FN42", "00 00 00 20 56 F1 B4 8A 19 88"},
        {"TNX ALL 73 GL", "63 ED CE CF DF 58 1C 69 00 00"},
        {"", "00 00 00 00 00 00 00 00 00 00"},
        {"CQ QJ4/Q1ABC", "00 00 01 B3 74 47 32 BD 84 60"},
        {"QJ4/Q1ABC <Q9XYZ> 73", "E6 00 01 B3 74 47 32 BD 87 A0"},
    };
    for (const auto& [text, bytes] : cases) {
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, text), 0) << text;
        EXPECT_EQ(to_hex(payload), bytes) << text;
    }
}

TEST(EncodeMessageText, RefusesOnlyWhatFreeTextRefuses)
{
    // Each text must fail as free text too: by length (14 letters is one more than the 13 accepted
    // above) or by a character such as a lower-case letter, a tab or a byte beyond ASCII. The tab
    // separates nothing, so the last entry is a single word.
    const std::string refused[] = {
        "Q1ABC Q9XYZ FN42 EXTRA",   // straight to free text: 22 characters
        "hello",
        "q1abc q9xyz",
        "cq Q1ABC",                 // lower case is no CQ, and no call
        "ABCDEFGHIJKLMN",
        std::string(1 << 20, 'A'),
        std::string(100, ' ') + "x",
        "\xC3\x89\xC3\x89\xC3\x89",
        "Q1ABC\tQ9XYZ",
    };
    for (const auto& text : refused) {
        Payload77 payload;
        payload.fill(0x5A);
        // The failure message shows 30 characters at most, since one text is a megabyte long.
        EXPECT_EQ(encode_message_text(payload, text.c_str()), 5) << '"' << text.substr(0, 30) << '"';
    }
}

TEST(EncodeMessageText, EveryResultIsZeroOrFiveWithTheTypeBitsClear)
{
    // Short texts over a mix of meaningful and hostile bytes.
    const char alphabet[] = {'C', 'Q', ' ', '/', '<', '>', 'R', '7', '3', '1', 'A', 'P', '-', 'q', '\t', '\xFF'};
    // A fixed seed repeats the same texts on every run. The generator relies on unsigned
    // arithmetic wrapping at 32 bits.
    std::uint32_t state = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        state = state * 1664525u + 1013904223u;
        // The top four bits give lengths 0 to 15, so both the empty text and texts over 13
        // characters occur.
        const int length = static_cast<int>(state >> 28);
        for (int i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            // Taken from the high bits, as the low bits of such a generator repeat quickly. The 16
            // characters divide the 256 values evenly, and none is a zero byte that would end the
            // text early.
            text += alphabet[(state >> 24) % sizeof alphabet];
        }
        Payload77 first;
        first.fill(0x00);
        Payload77 second;
        second.fill(0xFF);
        const int rc = encode_message_text(first, text.c_str());
        ASSERT_TRUE(rc == 0 || rc == 5) << '"' << text << '"';
        ASSERT_EQ(encode_message_text(second, text.c_str()), rc);
        if (rc == 0) {
            // The payload's 77 bits fill nine bytes and the top five bits of the tenth, so its low
            // three bits must stay zero.
            EXPECT_EQ(first[9] & 0x07, 0) << '"' << text << '"';
            EXPECT_EQ(first, second) << "payload depends on the buffer's old content: \"" << text << '"';
        }
    }
}

}  // namespace
}  // namespace skedtone
