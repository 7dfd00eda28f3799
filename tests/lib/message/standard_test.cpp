/*
 * Checks how two calls and a third field are packed into a 77-bit payload of type 1 or 2. Complete
 * payloads are compared as hex first; later tests read single bit ranges back: the suffix flags at
 * bits 28 and 57, the 16-bit grid word at 58 and the message type at 74. The last test covers
 * pairs of calls that the packer turns down.
 */
#include "message/standard.hpp"

#include "support/packer_cases.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

using namespace testing;

TEST(StandardMessage, PacksCallsAndGridWord)
{
    // In the first row the leading 28 bits are 2, the value of CQ, and the 16 bits from bit 58 are
    // 10342, the value of FN42.
    const PackCase cases[] = {
        {"CQ", "Q1ABC", "FN42", "00 00 00 20 56 F1 B4 8A 19 88"},
        {"Q1ABC", "Q9XYZ", "R-10", "0A DE 36 90 58 47 42 3F AA 48"},
        {"Q1ABC", "Q9XYZ", "-10", "0A DE 36 90 58 47 42 1F AA 48"},
        {"Q1ABC/P", "Q9XYZ", "+05", "0A DE 36 98 58 47 42 1F AE 10"},    // type 2
        {"Q9XYZ", "Q1ABC/R", "RR73", "0B 08 E8 40 56 F1 B4 DF A4 C8"},   // type 1
        {"CQ DX", "Q1ABC", "FN42", "00 00 46 F0 56 F1 B4 8A 19 88"},
        // A hashed first call still marks its suffix in the low bit.
        {"QJ4/Q1ABC/P", "Q9XYZ", "", "04 5B AB B8 58 47 42 1F A4 50"},
    };
    expect_packs<StandardResult>(encode_type1_message, cases);
}

TEST(StandardMessage, ReadsTheThirdFieldAsGridAcknowledgementOrReport)
{
    // The top bit of the word is the R flag. FN42 is (5 * 18 + 13) * 100 + 42 = 10342. A report is
    // 32435 plus its value, so 999 gives 33434, which runs into the R flag. RR73 has the shape of
    // a locator but gets its own word.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"", 32401},     {"RRR", 32402},   {"RR73", 32403},  {"73", 32404},
        {"AA00", 0},     {"RR99", 32399},  {"FN42AB", 10342},
        {"-30", 32405},  {"+49", 32484},   {"+05", 32440},
        {"HELLO", 32435}, {"FN4", 32435},  {"SN42", 32435},   // no locator: a report of 0
        {"-31", 32404},                                          // the same word as "73"
        {"R", 0x8000 | 32435}, {"R+05", 0x8000 | 32440}, {"R-10", 0x8000 | 32425},
        {"999", 33434},  {"+123", 32447},  {"rrr", 32435},
    };
    for (const auto& [third, word] : cases) {
        Payload77 payload;
        ASSERT_EQ(encode_type1_message(payload, "Q1ABC", "Q9XYZ", third), StandardResult::Packed) << third;
        EXPECT_EQ(get_payload_bits(payload, 58, 16), word) << '"' << third << '"';
    }
    Payload77 payload;
    ASSERT_EQ(encode_type1_message(payload, "Q1ABC", "Q9XYZ", nullptr), StandardResult::Packed);
    EXPECT_EQ(get_payload_bits(payload, 58, 16), 32401u);
}

TEST(StandardMessage, SuffixesChooseMessageTypeAndFlags)
{
    struct SuffixCase {
        const char* first;
        const char* second;
        int type;
        int first_flag;
        int second_flag;
    };
    const SuffixCase cases[] = {
        {"Q1ABC/P", "Q9XYZ/P", 2, 1, 1},
        {"Q1ABC/R", "Q9XYZ/R", 1, 1, 1},
        {"Q1ABC", "Q9XYZ/P", 2, 0, 1},
        {"CQ", "Q1ABC/P", 2, 0, 1},
        {"QRZ", "QJ4/Q1ABC", 1, 0, 0},       // a compound call after QRZ is hashed here
        {"Q9XYZ", "QJ4/Q1ABC/P", 2, 0, 0},   // a hashed second call keeps flag 0
        {"CQ", "ABCDEFGHIJK", 1, 0, 0},      // eleven characters, no slash: hashed
    };
    for (const auto& tc : cases) {
        Payload77 payload;
        ASSERT_EQ(encode_type1_message(payload, tc.first, tc.second, "RRR"), StandardResult::Packed) << tc.first << ' ' << tc.second;
        EXPECT_EQ(get_payload_bits(payload, 74, 3), static_cast<std::uint64_t>(tc.type)) << tc.first << ' ' << tc.second;
        EXPECT_EQ(get_payload_bits(payload, 28, 1), static_cast<std::uint64_t>(tc.first_flag)) << tc.first << ' ' << tc.second;
        EXPECT_EQ(get_payload_bits(payload, 57, 1), static_cast<std::uint64_t>(tc.second_flag)) << tc.first << ' ' << tc.second;
        // 77 bits take nine bytes and five bits, so the low three bits of the last byte must stay
        // 0.
        EXPECT_EQ(payload[9] & 0x07, 0);
    }
}

TEST(StandardMessage, RefusesWithoutTouchingThePayload)
{
    using enum StandardResult;
    // One message type gives both suffix flags their meaning, so /P and /R cannot share a message.
    // After CQ, a compound call is refused here instead of hashed, which leaves it to the type 4
    // packer.
    const RefusalCase<StandardResult> cases[] = {
        {"<Q1ABC>", "Q9XYZ", FirstFieldRefused},
        {"Q1ABC", "q9xyz", SecondFieldRefused},
        {"<Q1ABC>", "q9xyz", FirstFieldRefused},   // the first call is judged first
        {"Q1ABC", "", SecondFieldRefused},
        {"Q1ABC/P", "Q9XYZ/R", MixedSuffixes},
        {"Q1ABC/R", "Q9XYZ/P", MixedSuffixes},
        {"CQ", "QJ4/Q1ABC", SecondFieldRefused},
        {"CQ 123", "QJ4/Q1ABC", SecondFieldRefused},
        {"CQ DX", "QJ4/Q1ABC", SecondFieldRefused},
        {"CQ", "Q1ABC/QRP", SecondFieldRefused},
    };
    expect_refusals<StandardResult>(encode_type1_message, cases);
}

}  // namespace
}  // namespace skedtone
