/*
 * Pins down the text form of signals. parse_signal reads three numbers and a message from one line
 * into a Station and returns an empty string, or else the reason for refusing the text.
 * parse_signal_list does so for a whole text, skipping lines without a signal, and uses the name
 * it is given to say where each station or error came from.
 */
#include "channel/signal_list.hpp"

#include <gtest/gtest.h>

namespace skedtone::sim {
namespace {

TEST(SignalText, ReadsThreeNumbersAndTheRestAsTheMessage)
{
    struct Case {
        const char* text;
        double frequency, dt, snr;
        const char* message;
    };
    // Blanks and tabs both separate the numbers, but the message is kept as written from its first
    // character on: the double blank in "CQ  Q1ABC" survives.
    const Case cases[] = {
        {"1500 0.3 -12 CQ Q1ABC FN42", 1500, 0.3, -12, "CQ Q1ABC FN42"},
        {"  1500\t-0.5  +10   CQ  Q1ABC", 1500, -0.5, 10, "CQ  Q1ABC"},
        {"1e3 0 0 TNX", 1000, 0, 0, "TNX"},
        {"777.25 2.5 -24.5 <Q9XYZ> QJ4/Q1ABC RR73", 777.25, 2.5, -24.5, "<Q9XYZ> QJ4/Q1ABC RR73"},
    };
    for (const Case& c : cases) {
        Station station;
        ASSERT_EQ(parse_signal(c.text, station), "") << c.text;
        EXPECT_EQ(station.frequency, c.frequency) << c.text;
        EXPECT_EQ(station.dt, c.dt) << c.text;
        EXPECT_EQ(station.snr, c.snr) << c.text;
        EXPECT_EQ(station.message, c.message) << c.text;
    }
}

TEST(SignalText, SaysWhyATextIsNoSignal)
{
    // Fields are judged from left to right, so a bare message fails at FREQ. Trailing blanks do
    // not count as a message, and nan and inf are refused although common number parsers take
    // them.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no FREQ"},
        {"1500", "no DT"},
        {"1500 0", "no SNR"},
        {"1500 0 -10", "no MESSAGE"},
        {"1500 0 -10   ", "no MESSAGE"},
        {"1500Hz 0 -10 CQ", "FREQ \"1500Hz\" is no number"},
        {"1500 0,3 -10 CQ", "DT \"0,3\" is no number"},
        {"1500 0 ten CQ", "SNR \"ten\" is no number"},
        {"1500 nan -10 CQ", "DT \"nan\" is no number"},
        {"inf 0 -10 CQ", "FREQ \"inf\" is no number"},
        {"1500 ++1 -10 CQ", "DT \"++1\" is no number"},
        {"CQ Q1ABC FN42", "FREQ \"CQ\" is no number"},
    };
    for (const auto& [text, error] : cases) {
        Station station;
        const std::string said = parse_signal(text, station);
        // rfind from position 0 can match only at the start, so the text may go on after the
        // expected reason.
        EXPECT_EQ(said.rfind(error, 0), 0u) << text << ": " << said;
    }
}

TEST(SignalList, SkipsBlankAndCommentLinesAndNamesTheBadLine)
{
    const char* list =
        "# a busy period\n"
        "\n"
        "1500 0 -10 CQ Q1ABC FN42\r\n"
        "   # indented comment\n"
        "\t\n"
        "900 -0.2 5 Q1ABC Q9XYZ R-10   \n"
        "1200 0.1 -3 TNX ALL 73 GL";
    std::vector<Station> stations;
    ASSERT_EQ(parse_signal_list(list, "busy.txt", stations), "");
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations[0].message, "CQ Q1ABC FN42");
    EXPECT_EQ(stations[0].origin, "busy.txt line 3");
    EXPECT_EQ(stations[1].message, "Q1ABC Q9XYZ R-10");
    EXPECT_EQ(stations[2].origin, "busy.txt line 7");

    std::vector<Station> more;
    EXPECT_EQ(parse_signal_list("1500 0 -10 CQ Q1ABC\n\n1500 x -10 CQ\n", "list", more),
              "list line 3 (\"1500 x -10 CQ\"): DT \"x\" is no number");
    std::vector<Station> none;
    EXPECT_EQ(parse_signal_list("", "empty", none), "");
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace skedtone::sim
