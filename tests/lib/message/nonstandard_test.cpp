#include "message/nonstandard.hpp"

#include "support/packer_cases.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

using namespace testing;

TEST(NonstandardMessage, SendsOneCallInFullBesideAHashOrCq)
{
    const PackCase cases[] = {
        {"CQ", "QJ4/Q1ABC", "", "00 00 01 B3 74 47 32 BD 84 60"},
        // The CQ modifier is not sent, nor is a grid or an acknowledgement.
        {"CQ", "<QJ4/Q1ABC>", "FN42", "00 00 01 B3 74 47 32 BD 84 60"},
        {"CQ DX", "QJ4/Q1ABC", "RR73", "00 00 01 B3 74 47 32 BD 84 60"},
        {"<Q9XYZ>", "QJ4/Q1ABC", "RR73", "E6 00 01 B3 74 47 32 BD 85 20"},
        {"QJ4/Q1ABC", "<Q9XYZ>", "73", "E6 00 01 B3 74 47 32 BD 87 A0"},
        {"Q1ABC/P", "Q9XYZ/R", "RRR", "5D 20 00 00 4C 84 97 1D 48 A0"},
        {"Q1ABC/P", "Q9XYZ/R", "-10", "5D 20 00 00 4C 84 97 1D 48 20"},
    };
    expect_packs<NonstandardResult>(encode_type4_message, cases);
}

TEST(NonstandardMessage, BracketsChooseTheHashedCall)
{
    // Both bracketed: the second is hashed, the first goes in full unbracketed.
    Payload77 both;
    Payload77 plain;
    ASSERT_EQ(encode_type4_message(both, "<Q1ABC>", "<Q9XYZ>", ""), NonstandardResult::Packed);
    ASSERT_EQ(encode_type4_message(plain, "Q1ABC", "<Q9XYZ>", ""), NonstandardResult::Packed);
    EXPECT_EQ(to_hex(both), to_hex(plain));
    EXPECT_EQ((both[8] >> 1) & 1, 1);  // position flag, payload bit 70

    // Without its closing bracket the second call is no bracketed call: the
    // first is hashed and the second sent in full, its "<" left out.
    Payload77 open;
    Payload77 unbracketed;
    ASSERT_EQ(encode_type4_message(open, "Q1ABC", "<Q9XYZ", ""), NonstandardResult::Packed);
    ASSERT_EQ(encode_type4_message(unbracketed, "Q1ABC", "Q9XYZ", ""), NonstandardResult::Packed);
    EXPECT_EQ(to_hex(open), to_hex(unbracketed));
    EXPECT_EQ((open[8] >> 1) & 1, 0);
}

TEST(NonstandardMessage, RefusesWithoutTouchingThePayload)
{
    using enum NonstandardResult;
    const RefusalCase<NonstandardResult> cases[] = {
        {"AB", "Q1ABC", HashedCallRefused},
        {"CQ", "AB", FullCallRefused},
        {"Q1ABC", "AB", FullCallRefused},
        {"<q9xyz>", "QJ4/Q1ABC", HashedCallRefused},
        {"Q9XYZ", "q1abc", FullCallRefused},
        {"q1abc", "q9xyz", HashedCallRefused},
        {"CQ", "Q1ABC.", FullCallRefused},
    };
    expect_refusals<NonstandardResult>(encode_type4_message, cases);
}

}  // namespace
}  // namespace skedtone
