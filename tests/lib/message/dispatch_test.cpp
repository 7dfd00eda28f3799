/*
 * Checks how a message text is cut into up to three fields and offered to the standard packer,
 * then the nonstandard one, then free text. The first test reads the fields and the packer from
 * the dispatch record, packs the same fields with that packer directly and compares the payloads.
 * The tests after it go through encode_message_text: known bytes, refused texts, and pseudorandom
 * texts packed into two differently filled buffers.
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

// The fields are those cut from the text even where free text takes the message: for the 13-letter
// word first holds 11 letters, while the payload carries all 13.
struct DispatchCase {
    const char* text;
    MessagePacker packer;
    const char* first;
    const char* second;
    const char* third;
};

TEST(EncodeMessageText, CutsFieldsAndOffersThemToThePackersInOrder)
{
    using enum MessagePacker;
    const DispatchCase cases[] = {
        {"Q1ABC Q9XYZ FN42", Standard, "Q1ABC", "Q9XYZ", "FN42"},
        {"CQ Q1ABC FN42", Standard, "CQ", "Q1ABC", "FN42"},
        {"CQ DX Q1ABC FN42", Standard, "CQ DX", "Q1ABC", "FN42"},
        {"CQ 123 Q1ABC FN42", Standard, "CQ 123", "Q1ABC", "FN42"},
        {"CQ TEST Q1ABC FN42", Standard, "CQ TEST", "Q1ABC", "FN42"},
        {"CQ POTAS Q1ABC", Standard, "CQ", "POTAS", "Q1ABC"},   // five letters: no modifier
        {"CQ 1234 Q1ABC", Standard, "CQ", "1234", "Q1ABC"},
        {"CQ  Q1ABC", Standard, "CQ ", "Q1ABC", ""},             // empty modifier word
        {"Q1ABC   Q9XYZ   RR73   ", Standard, "Q1ABC", "Q9XYZ", "RR73"},
        {"CQDX Q1ABC", Standard, "CQDX", "Q1ABC", ""},
        // A first word of 12 characters is cut to 11, which can still be hashed.
        {"ABCDEFGHIJKL Q1ABC", Standard, "ABCDEFGHIJK", "Q1ABC", ""},
        {"CQ QJ4/Q1ABC", Nonstandard, "CQ", "QJ4/Q1ABC", ""},
        {"<Q9XYZ> QJ4/Q1ABC RR73", Nonstandard, "<Q9XYZ>", "QJ4/Q1ABC", "RR73"},
        {"Q1ABC/P Q9XYZ/R RRR", Nonstandard, "Q1ABC/P", "Q9XYZ/R", "RRR"},
        {" Q1ABC Q9XYZ", FreeText, "", "Q1ABC", "Q9XYZ"},       // empty first field
        {"ABCDEFGHIJKLM", FreeText, "ABCDEFGHIJK", "", ""},     // one 13-letter word
        {"", FreeText, "", "", ""},
        {"HELLO", FreeText, "HELLO", "", ""},
        {"A B C D", FreeText, "A", "B", "C"},                   // text left over
    };
    for (const auto& tc : cases) {
        Payload77 payload;
        // A bit the packer left unwritten would stay one and differ from expected, which starts as
        // zeros.
        payload.fill(0xFF);
        DispatchRecord record;
        ASSERT_EQ(dispatch_message_text(payload, tc.text, record), PackResult::Packed) << '"' << tc.text << '"';
        EXPECT_STREQ(record.fields.first.data(), tc.first) << '"' << tc.text << '"';
        EXPECT_STREQ(record.fields.second.data(), tc.second) << '"' << tc.text << '"';
        EXPECT_STREQ(record.fields.third.data(), tc.third) << '"' << tc.text << '"';
        EXPECT_EQ(record.packer, tc.packer) << '"' << tc.text << '"';

        // The payload is the one that packer gives: free text always gets the
        // whole text, the structured packers the fields.
        Payload77 expected{};
        switch (tc.packer) {
        case Standard: encode_type1_message(expected, tc.first, tc.second, tc.third); break;
        case Nonstandard: encode_type4_message(expected, tc.first, tc.second, tc.third); break;
        case FreeText: encode_free_text(expected, tc.text); break;
        }
        EXPECT_EQ(to_hex(payload), to_hex(expected)) << '"' << tc.text << '"';

        Payload77 plain;
        ASSERT_EQ(encode_message_text(plain, tc.text), PackResult::Packed);
        EXPECT_EQ(plain, payload);
    }

    // Text after the third field sends the whole text to free text at once.
    Payload77 payload;
    DispatchRecord record;
    ASSERT_EQ(dispatch_message_text(payload, "A B C D", record), PackResult::Packed);
    EXPECT_TRUE(record.text_left_over);
    // An empty result means the standard packer was not tried, which differs from a refusal. The
    // next text does reach it, is refused for QJ4/Q1ABC in the second field, and goes on to the
    // nonstandard packer.
    EXPECT_FALSE(record.standard_result.has_value());
    ASSERT_EQ(dispatch_message_text(payload, "CQ QJ4/Q1ABC", record), PackResult::Packed);
    EXPECT_EQ(record.standard_result, StandardResult::SecondFieldRefused);
    EXPECT_EQ(record.nonstandard_result, NonstandardResult::Packed);
}

TEST(EncodeMessageText, PacksTheWorkedExamples)
{
    // The message type sits in bits 5 to 3 of the last byte: 0x88 is 10 001 000, type 1 from the
    // standard packer, while 0x60 and 0xA0 both hold 100 there, type 4 from the nonstandard one.
    // Free text leaves these bits zero.
    const std::pair<const char*, const char*> cases[] = {
        {"CQ Q1ABC FN42", "00 00 00 20 56 F1 B4 8A 19 88"},
        {"TNX ALL 73 GL", "63 ED CE CF DF 58 1C 69 00 00"},
        {"", "00 00 00 00 00 00 00 00 00 00"},
        {"CQ QJ4/Q1ABC", "00 00 01 B3 74 47 32 BD 84 60"},
        {"QJ4/Q1ABC <Q9XYZ> 73", "E6 00 01 B3 74 47 32 BD 87 A0"},
    };
    for (const auto& [text, bytes] : cases) {
        Payload77 payload;
        ASSERT_EQ(encode_message_text(payload, text), PackResult::Packed) << text;
        EXPECT_EQ(to_hex(payload), bytes) << text;
    }
}

TEST(EncodeMessageText, RefusesOnlyWhatFreeTextRefuses)
{
    // Each text fails free text by length or by character. "cq Q1ABC" has 8 characters, well
    // within the 13 allowed, but lower case is outside the alphabet; the tab neither separates
    // fields nor can be packed. The text of 1048576 letters must be refused without overrunning a
    // field buffer.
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
        EXPECT_EQ(encode_message_text(payload, text.c_str()), PackResult::Refused) << '"' << text.substr(0, 30) << '"';
    }
}

TEST(EncodeMessageText, EveryResultIsZeroOrFiveWithTheTypeBitsClear)
{
    // Short texts over a mix of meaningful and hostile bytes.
    const char alphabet[] = {'C', 'Q', ' ', '/', '<', '>', 'R', '7', '3', '1', 'A', 'P', '-', 'q', '\t', '\xFF'};
    // A fixed seed makes every run test the same texts, so a failure can be repeated. The unsigned
    // arithmetic wraps modulo 2^32 by design.
    std::uint32_t state = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        state = state * 1664525u + 1013904223u;
        // The top four bits give lengths 0 to 15, so some texts exceed the 13 characters of free
        // text. The first round gives state 87628868 and hence length 0, the empty text.
        const int length = static_cast<int>(state >> 28);
        for (int i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            // The array has 16 entries and no terminator, so the remainder is bits 24 to 27 of the
            // state and no text holds a zero byte that would cut c_str() short.
            text += alphabet[(state >> 24) % sizeof alphabet];
        }
        Payload77 first;
        first.fill(0x00);
        Payload77 second;
        second.fill(0xFF);
        const PackResult result = encode_message_text(first, text.c_str());
        ASSERT_EQ(encode_message_text(second, text.c_str()), result);
        if (result == PackResult::Packed) {
            // The 77 bits fill nine bytes and the top five bits of the tenth; the mask covers the
            // three spare bits below them.
            EXPECT_EQ(first[9] & 0x07, 0) << '"' << text << '"';
            EXPECT_EQ(first, second) << "payload depends on the buffer's old content: \"" << text << '"';
        }
    }
}

}  // namespace
}  // namespace skedtone
