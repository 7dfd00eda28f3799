#include "message/sender.hpp"

#include "message/dispatch.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

struct SenderCase {
    const char* message;
    const char* call;  // null: no sender to report
    const char* locator;
};

// Who a message comes from, as a reception report names them.
TEST(Sender, IsTheCallTheMessageComesFromInFull)
{
    const SenderCase cases[] = {
        {"CQ Q1ABC FN42", "Q1ABC", "FN42"},
        {"CQ DX Q1ABC FN42", "Q1ABC", "FN42"},
        {"QRZ Q1ABC FN42", "Q1ABC", "FN42"},
        {"W9XYZ Q1ABC FN42", "Q1ABC", "FN42"},
        {"W9XYZ Q1ABC -12", "Q1ABC", ""},
        {"W9XYZ Q1ABC R-07", "Q1ABC", ""},
        // The lowest report packs just past the last locator: no locator.
        {"W9XYZ Q1ABC -35", "Q1ABC", ""},
        {"W9XYZ Q1ABC RR99", "Q1ABC", "RR99"},
        {"W9XYZ Q1ABC RR73", "Q1ABC", ""},
        {"W9XYZ Q1ABC 73", "Q1ABC", ""},
        {"W9XYZ Q1ABC/P FN42", "Q1ABC/P", "FN42"},
        {"W9XYZ/R Q1ABC/R EN37", "Q1ABC/R", "EN37"},
        {"CQ PJ4/K1ABC", "PJ4/K1ABC", ""},
        {"<W9XYZ> PJ4/K1ABC RRR", "PJ4/K1ABC", ""},
        // From a call known only by its hash: no one to report.
        {"PJ4/K1ABC <W9XYZ> 73", nullptr, nullptr},
        {"W9XYZ <PJ4/K1ABC> -10", nullptr, nullptr},
        // No sender at all.
        {"TNX ALL 73 GL", nullptr, nullptr},
    };
    for (const SenderCase& c : cases) {
        Payload77 payload{};
        ASSERT_EQ(encode_message_text(payload, c.message), PackResult::Packed) << c.message;
        const std::optional<MessageSender> sender = sender_of(payload);
        if (c.call == nullptr) {
            EXPECT_FALSE(sender) << c.message << ": " << sender->call;
            continue;
        }
        ASSERT_TRUE(sender) << c.message;
        EXPECT_EQ(sender->call, c.call) << c.message;
        EXPECT_EQ(sender->locator, c.locator) << c.message;
    }
}

TEST(Sender, ReportableCallsAndLocators)
{
    for (const char* call : {"Q1ABC", "K1ABC", "PJ4/K1ABC", "Q1ABC/P", "3DA0XYZ", "KH1/KH7Z"}) {
        EXPECT_TRUE(is_reportable_call(call)) << call;
    }
    for (const char* call : {"", "HELLO", "12345", "Q1 ABC", "q1abc", "<Q1ABC>", "CQ", "Q1ABC FN42"}) {
        EXPECT_FALSE(is_reportable_call(call)) << call;
    }
    for (const char* locator : {"FN42", "fn42", "FN42hx", "AA00", "RR99XX"}) EXPECT_TRUE(is_locator(locator)) << locator;
    for (const char* locator : {"", "FN4", "FN42h", "SN42", "FN4A", "FN42hy", "FN42h1"}) {
        EXPECT_FALSE(is_locator(locator)) << locator;
    }
}

}  // namespace
}  // namespace skedtone
