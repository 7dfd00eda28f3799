#include "message/changes.hpp"

#include <gtest/gtest.h>

namespace skedtone {
namespace {

// What a transmitting program tells its user before sending: the text
// receivers read, where it is not what was typed; nothing where it is, or
// for a text that cannot be sent at all.
TEST(ReadOtherwise, TellsWhatReceiversReadWhereItIsNotWhatWasTyped)
{
    struct Case {
        const char* typed;
        const char* read;
    };
    const Case cases[] = {
        {"CQ K1ABC FN42", ""},
        {"K1ABC W9XYZ R-09", ""},
        {"TNX BOB 73 GL", ""},
        {"W9XYZ K1ABC/MM", "W9XYZ <...>"},
        {"W9XYZ PJ4/K1ABC RR73", "W9XYZ <...> RR73"},
        {"cq k1abc fn42", ""},  // refused: nothing goes out
    };
    for (const Case& c : cases) EXPECT_EQ(read_otherwise(c.typed), c.read) << c.typed;
}

}  // namespace
}  // namespace skedtone
