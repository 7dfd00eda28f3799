/*
 * Checks what inspect_message reports for a typed message against fixed expected values. One test
 * runs a table of messages through warning_kinds and compares only the kinds of warning; the other
 * reads reports directly, from packed fields and payload to CRC, tones and received text. The
 * second argument picks FT4 when true, which changes the tones and the CRC but not the payload.
 */
#include "inspect/message_report.hpp"

#include "display/display.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace skedtone::inspect {
namespace {

// Keeps only the kinds, in a set, so order, wording and repetition of warnings do not affect the
// comparison.
std::set<std::string> warning_kinds(const char* message)
{
    std::set<std::string> kinds;
    for (const auto& warning : inspect_message(message, false).warnings) kinds.insert(warning.kind);
    return kinds;
}

TEST(Report, WarnsOnlyWhenWhatGoesOutDiffersFromWhatWasTyped)
{
    // Sets are compared whole, so an unexpected kind fails a row just as a missing one does.
    // Similar rows mark the limits: +05 passes as a report, while -31 is reinterpreted.
    const std::pair<const char*, std::set<std::string>> cases[] = {
        // As typed: no warning.
        {"CQ Q1ABC FN42", {}},
        {"CQ DX Q1ABC FN42", {}},
        {"Q1ABC Q9XYZ R-10", {}},
        {"Q9XYZ Q1ABC/R RR73", {}},
        {"Q1ABC/P Q9XYZ +05", {}},
        {"3DA0QQ 3XQ1QQ 73", {}},
        {"CQ QJ4/Q1ABC", {}},
        {"TNX ALL 73 GL", {}},
        {"Q1ABC   Q9XYZ", {}},
        // A bracketed call is asked to be hashed, but the hash is still news.
        {"<Q9XYZ> QJ4/Q1ABC RR73", {"hashed-call"}},
        {"QJ4/Q1ABC <Q9XYZ> 73", {"hashed-call"}},
        // Each kind of change.
        {"", {"empty-message"}},
        {"   ", {"empty-message"}},
        {"QRZ QJ4/Q1ABC", {"hashed-call", "reads-differently"}},
        {"Q1ABC Q9XYZ HELLO", {"third-field-reinterpreted", "reads-differently"}},
        {"Q1ABC Q9XYZ -31", {"third-field-reinterpreted", "reads-differently"}},
        {"Q1ABC Q9XYZ 999", {"third-field-reinterpreted", "reads-differently"}},
        {"Q1ABC Q9XYZ FN42AB", {"locator-cut", "reads-differently"}},
        {"QA1ABC Q9XYZ", {"call-reads-differently", "reads-differently"}},
        {"CQ DX QJ4/Q1ABC", {"cq-modifier-dropped", "reads-differently"}},
        {"QJ4/Q1ABC <Q9XYZ> FN42", {"hashed-call", "third-field-dropped", "reads-differently"}},
        {"<Q1ABC> <Q9XYZ>", {"hashed-call", "brackets-ignored", "reads-differently"}},
        {"Q1ABC/P Q9XYZ/R RRR", {"hashed-call", "reads-differently"}},
        {"ABCDEFGHIJKL Q1ABC", {"word-cut", "hashed-call", "reads-differently"}},
        {"Q1ABC Q9XYZ ABCDEFGHIJKLMNOPQRSTU", {"word-cut", "third-field-reinterpreted", "reads-differently"}},
    };
    for (const auto& [message, kinds] : cases) {
        // The quotes tell the empty message from the blank one in a failure.
        EXPECT_EQ(warning_kinds(message), kinds) << '"' << message << '"';
    }
}

TEST(Report, DescribesTheChainOfOneMessage)
{
    const MessageReport report = inspect_message("CQ Q1ABC FN42", false);
    ASSERT_EQ(report.result, PackResult::Packed);
    EXPECT_EQ(report.record.packer, MessagePacker::Standard);
    EXPECT_EQ(report.message_type, 1);
    // Ten bytes hold 77 bits and three zero bits of filling. The first 28 bits are 0000002, the CQ
    // in fields[0]; the last three before the filling are 001, the message type.
    EXPECT_EQ(hex_bytes(report.payload.data(), report.payload.size()), "00 00 00 20 56 F1 B4 8A 19 88");
    EXPECT_EQ(report.received, "CQ Q1ABC FN42");
    ASSERT_EQ(report.tones.size(), 79u);
    EXPECT_EQ(report.tones[0], 3);
    ASSERT_EQ(report.fields.size(), 7u);
    EXPECT_EQ(report.fields[0].name, "first call");
    EXPECT_EQ(report.fields[0].value, "2");
    EXPECT_EQ(report.fields[2].meaning, "standard call Q1ABC (number 5138049)");
    EXPECT_EQ(report.fields[5].meaning, "locator FN42");

    // The CRC of the codeword that goes out: FT4 protects the whitened bits.
    const MessageReport ft4 = inspect_message("CQ Q1ABC FN42", true);
    EXPECT_EQ(ft4.tones.size(), 105u);
    EXPECT_NE(ft4.crc14, report.crc14);
    EXPECT_EQ(ft4.payload, report.payload);

    const MessageReport text = inspect_message("TNX ALL 73 GL", false);
    ASSERT_FALSE(text.fields.empty());
    EXPECT_EQ(text.fields[0].name, "text number");
    // Thirteen characters from an alphabet of 42 give 42^13 texts, which takes 71 bits.
    EXPECT_EQ(text.fields[0].width, 71);
    EXPECT_EQ(text.fields[0].meaning, "\"TNX ALL 73 GL\"");

    const MessageReport refused = inspect_message("hello", false);
    EXPECT_EQ(refused.result, PackResult::Refused);
    // A refused message has no tones, so the result must be checked before indexing them.
    EXPECT_TRUE(refused.tones.empty());
}

}  // namespace
}  // namespace skedtone::inspect
