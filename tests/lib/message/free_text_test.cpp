/*
 * Checks that free text of up to 13 characters becomes one base-42 number in the first 71 bits of
 * the payload, with the bits after it zero. Known bytes fix the digit order and padding, a sweep
 * of the alphabet checks the low end, and refused texts must leave the buffer as it was.
 */
#include "message/free_text.hpp"

#include "support/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skedtone {
namespace {

using testing::to_hex;

TEST(FreeText, PacksTextAsBase42Number)
{
    // A short text is padded with spaces, digit 0, on the right: "A" is 11 * 42^12 and " A" is 11
    // * 42^11. So the empty text and 13 spaces give the same payload.
    const std::pair<std::string, std::string> cases[] = {
        {"HELLO", "3C 02 0B 01 8D A0 62 CA 00 00"},
        {"TNX ALL 73 GL", "63 ED CE CF DF 58 1C 69 00 00"},
        {"A", "23 EE DE 53 09 86 D7 60 00 00"},
        {" A", "00 DB 05 4B 1E B3 F8 F0 00 00"},  // leading spaces are kept
        {"", "00 00 00 00 00 00 00 00 00 00"},
        {"             ", "00 00 00 00 00 00 00 00 00 00"},
        {"?????????????", "89 32 F3 C8 B0 02 D9 3F FE 00"},  // 42^13 - 1
    };
    for (const auto& [text, bytes] : cases) {
        Payload77 payload;
        payload.fill(0xAA);
        ASSERT_EQ(encode_free_text(payload, text.c_str()), PackResult::Packed) << '"' << text << '"';
        EXPECT_EQ(to_hex(payload), bytes) << '"' << text << '"';
    }
}

TEST(FreeText, KeepsSubtypeAndTypeZeroForEveryCharacter)
{
    // Each character of the alphabet in the last position, where it lands in
    // the least significant digit next to the type bits.
    const std::string alphabet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?";
    for (const char c : alphabet) {
        const std::string text = "ZZZZZZZZZZZZ" + std::string(1, c);
        Payload77 payload;
        ASSERT_EQ(encode_free_text(payload, text.c_str()), PackResult::Packed) << text;
        // The 71 bits of text end at bit 1 of byte 8; bit 0 and the next five bits hold subtype
        // and type.
        EXPECT_EQ(payload[8] & 0x01, 0) << text;
        EXPECT_EQ(payload[9], 0) << text;
    }
}

TEST(FreeText, RefusesLongTextsAndForeignCharactersLeavingPayloadUntouched)
{
    const std::string refused[] = {
        "ABCDEFGHIJKLMN",            // 14 characters
        std::string(5000, 'A'),      // however long
        "hello",
        "CQ*DX",
        "*",
        "A\tB",
        "\xC3\x89T\xC3\x89",
        std::string(13, ' ') + "A",  // trailing character beyond 13
    };
    for (const auto& text : refused) {
        Payload77 payload;
        // A known pattern, so that a partial write before the refusal shows up below.
        payload.fill(0x5A);
        EXPECT_EQ(encode_free_text(payload, text.c_str()), PackResult::Refused) << '"' << text.substr(0, 20) << '"';
        for (const auto byte : payload) {
            EXPECT_EQ(byte, 0x5A);
        }
    }
}

}  // namespace
}  // namespace skedtone
