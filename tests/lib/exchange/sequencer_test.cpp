// The standard exchange on made-up periods: a table of exchanges from both
// ends, each a script of our slots (what goes out) and the partner's
// periods (what is heard), with lost, repeated and out-of-order messages,
// retries and giving up.

#include "exchange/sequencer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skedtone {
namespace {

// Drives a Sequencer through scripted periods without radio or clock, and compares what it sends,
// logs and gives up on with what each script expects. A table row is a Script whose lines come
// from send() and hear(); run() plays them one period apart from T0, feeding heard messages in and
// asking for the outgoing one, and returns the logged contacts while gathering the events. The
// table test then checks the contacts and counts the times it gave up. The later tests call the
// sequencer directly, for halting, logging by hand and refused messages, and check the helpers
// that split a message into words and judge a call.
constexpr UtcMicros PERIOD = 15 * MICROS_PER_SECOND;
// 2026-12-19 14:30:00 UTC.
constexpr UtcMicros T0 = 1'797'690'600LL * MICROS_PER_SECOND;

// One line of a script: our slot and what goes out in it (empty: nothing),
// or the partner's period and what is heard in it.
struct Line {
    bool ours;
    std::string sent;                 // ours
    std::vector<HeardMessage> heard;  // theirs
};

// An empty message is an expectation too: the sequencer must stay silent in that slot.
Line send(std::string message)
{
    return {true, std::move(message), {}};
}

// Without arguments this is a period in which nothing was heard, which still passes through the
// sequencer and takes its time.
Line hear(std::vector<std::pair<std::string, int>> messages = {})
{
    Line line{false, {}, {}};
    // The 0 is only a placeholder for the period, which run() overwrites with the time at which
    // the line is played.
    for (auto& [text, snr] : messages) line.heard.push_back({text, snr, 0});
    return line;
}

// The members with defaults come last, so a row may stop after its contacts; it then expects no
// giving up and leaves RRR off.
struct Script {
    const char* name;
    bool cq;                       // calling CQ; else answering `answer`
    HeardMessage answer{};
    std::vector<Line> lines;
    std::vector<Contact> logged;   // call, grid, sent, received; times checked apart
    int given_up = 0;
    bool rrr = false;
};

// Plays one script on a fresh sequencer and returns the contacts from its Logged events, in order.
// Every event is also appended to `all`, so that the caller can count the other kinds. A mismatch
// in what goes out does not stop the script, so one early slip can show up as failures on several
// lines.
std::vector<Contact> run(const Script& s, std::vector<ExchangeEvent>& all)
{
    SequencerSettings settings{"K1ABC", "FN42"};
    settings.rrr = s.rrr;
    // The rows that give up depend on these two limits: three unanswered calls to W9XYZ, or four
    // CQs, and the next slot is expected to be silent. Changing either means changing those rows.
    settings.max_tries = 3;
    settings.max_cq = 4;
    Sequencer sequencer(settings);
    std::string why;
    if (s.cq) {
        sequencer.call_cq();
    } else {
        HeardMessage cq = s.answer;
        // The answered message belongs to the period before the first line, which is played at T0
        // + PERIOD.
        cq.period = T0;
        EXPECT_TRUE(sequencer.answer(cq, why)) << why;
    }
    UtcMicros now = T0 + PERIOD;
    std::vector<Contact> logged;
    for (std::size_t k = 0; k < s.lines.size(); ++k) {
        const Line& line = s.lines[k];
        SCOPED_TRACE("line " + std::to_string(k));
        std::vector<ExchangeEvent> events;
        if (line.ours) {
            const std::optional<std::string> sent = sequencer.next_message(now, events);
            // No message and an empty one compare alike here, which lets send("") stand for a
            // silent slot.
            EXPECT_EQ(sent.value_or(""), line.sent);
        } else {
            std::vector<HeardMessage> heard = line.heard;
            // The script is const and its messages carry no time, so a copy is stamped with the
            // current period.
            for (HeardMessage& h : heard) h.period = now;
            events = sequencer.hear(heard);
        }
        for (const ExchangeEvent& e : events) {
            if (e.kind == ExchangeEventKind::Logged) logged.push_back(e.contact);
            all.push_back(e);
        }
        // Each line takes one period, whether ours or the partner's, so a script must alternate
        // the two to resemble real slots; hear() with nothing in it fills a silent one.
        now += PERIOD;
    }
    return logged;
}

TEST(Sequencer, CarriesTheStandardExchangeFromBothEnds)
{
    const HeardMessage cq{"CQ W9XYZ EN37", -7, 0};
    const HeardMessage NO_ONE{"", 0, 0};
    // In a contact, `sent` is the strength at which we heard the partner and `received` the number
    // in their message. In the first row W9XYZ is heard at -12, so -12 goes out; R-09 then gives
    // -9, and the contact is {-12, -9}. The later strengths, -13 and -11, change nothing, and
    // where their grid comes again at -14 the report repeated is still -12. When answering a CQ,
    // the report is the strength of their reply (-10), not that of the CQ (-7).
    const Script scripts[] = {
        {"calling CQ, the whole exchange, then CQ again", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", -12}}), send("W9XYZ K1ABC -12"),
          hear({{"K1ABC W9XYZ R-09", -13}}), send("W9XYZ K1ABC RR73"), hear({{"K1ABC W9XYZ 73", -11}}),
          send("CQ K1ABC FN42")},
         {{"W9XYZ", "EN37", -12, -9}}},
        {"calling CQ, RRR by option", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", 3}}), send("W9XYZ K1ABC +03"),
          hear({{"K1ABC W9XYZ R+01", 2}}), send("W9XYZ K1ABC RRR"), hear({{"K1ABC W9XYZ 73", 2}})},
         {{"W9XYZ", "EN37", 3, 1}}, 0, true},
        {"calling CQ, no 73 after our RR73: logged all the same", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", -12}}), send("W9XYZ K1ABC -12"),
          hear({{"K1ABC W9XYZ R-09", -13}}), send("W9XYZ K1ABC RR73"), hear(), send("CQ K1ABC FN42")},
         {{"W9XYZ", "EN37", -12, -9}}},
        {"calling CQ, our report lost: their grid again, our report again", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", -12}}), send("W9XYZ K1ABC -12"),
          hear({{"K1ABC W9XYZ EN37", -14}}), send("W9XYZ K1ABC -12"), hear({{"K1ABC W9XYZ R-09", -13}}),
          send("W9XYZ K1ABC RR73"), hear({{"K1ABC W9XYZ 73", -11}})},
         {{"W9XYZ", "EN37", -12, -9}}},
        {"calling CQ, our RR73 lost: their roger report again, our RR73 again", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", -12}}), send("W9XYZ K1ABC -12"),
          hear({{"K1ABC W9XYZ R-09", -13}}), send("W9XYZ K1ABC RR73"), hear({{"K1ABC W9XYZ R-09", -13}}),
          send("W9XYZ K1ABC RR73"), hear({{"K1ABC W9XYZ 73", -11}})},
         {{"W9XYZ", "EN37", -12, -9}}},
        {"calling CQ, a caller who sends a report at once moves us on", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ -05", -8}}), send("W9XYZ K1ABC R-08"),
          hear({{"K1ABC W9XYZ RR73", -8}}), send("W9XYZ K1ABC 73"), hear()},
         {{"W9XYZ", "", -8, -5}}},
        {"calling CQ, another station calls mid-exchange: shown, not answered", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"K1ABC W9XYZ EN37", -12}, {"K1ABC Q2DEF FN20", -3}}),
          send("W9XYZ K1ABC -12"), hear({{"K1ABC Q2DEF FN20", -3}, {"K1ABC W9XYZ R-09", -13}}),
          send("W9XYZ K1ABC RR73"), hear({{"K1ABC Q2DEF FN20", -3}, {"K1ABC W9XYZ 73", -11}})},
         {{"W9XYZ", "EN37", -12, -9}}},
        {"answering a CQ, the whole exchange", false, cq,
         {send("W9XYZ K1ABC FN42"), hear({{"K1ABC W9XYZ -15", -10}}), send("W9XYZ K1ABC R-10"),
          hear({{"K1ABC W9XYZ RR73", -10}}), send("W9XYZ K1ABC 73"), hear(), send("")},
         {{"W9XYZ", "EN37", -10, -15}}},
        {"answering, their RR73 repeated: our 73 again, one log entry", false, cq,
         {send("W9XYZ K1ABC FN42"), hear({{"K1ABC W9XYZ -15", -10}}), send("W9XYZ K1ABC R-10"),
          hear({{"K1ABC W9XYZ RR73", -10}}), send("W9XYZ K1ABC 73"), hear({{"K1ABC W9XYZ RR73", -10}}),
          send("W9XYZ K1ABC 73"), hear({{"K1ABC W9XYZ RR73", -10}}), send("")},
         {{"W9XYZ", "EN37", -10, -15}}},
        {"answering, they did not hear us: their CQ again, our call again", false, cq,
         {send("W9XYZ K1ABC FN42"), hear({{"CQ W9XYZ EN37", -7}}), send("W9XYZ K1ABC FN42"),
          hear({{"K1ABC W9XYZ -15", -9}}), send("W9XYZ K1ABC R-09"), hear({{"K1ABC W9XYZ RRR", -9}}),
          send("W9XYZ K1ABC 73")},
         {{"W9XYZ", "EN37", -9, -15}}},
        {"answering, they answer someone else: given up after 3 tries", false, cq,
         {send("W9XYZ K1ABC FN42"), hear({{"Q2DEF W9XYZ -03", -7}}), send("W9XYZ K1ABC FN42"), hear(),
          send("W9XYZ K1ABC FN42"), hear(), send(""), hear({{"K1ABC W9XYZ -15", -9}}), send("")},
         {}, 1},
        {"calling CQ, calls to others, CQs and a caller known by hash alone are not answers", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear({{"Q2DEF W9XYZ EN37", -12}, {"CQ Q3GHI JN58", -3}, {"K1ABC W9XYZ 73", -5}}),
          send("CQ K1ABC FN42"), hear({{"K1ABC <...> -12", -9}, {"K1ABC Q4JKL IO91", -20}}),
          send("Q4JKL K1ABC -20")},
         {}},
        {"calling CQ, nobody answers: given up after 4 CQs", true, NO_ONE,
         {send("CQ K1ABC FN42"), hear(), send("CQ K1ABC FN42"), hear(), send("CQ K1ABC FN42"), hear(),
          send("CQ K1ABC FN42"), hear(), send(""), hear({{"K1ABC W9XYZ EN37", -12}}), send("")},
         {}, 1},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        std::vector<ExchangeEvent> events;
        const std::vector<Contact> logged = run(s, events);
        // The loop below indexes both lists by the same position, so their lengths must agree
        // first. A failure here ends the whole test, and the rows after it are not played.
        ASSERT_EQ(logged.size(), s.logged.size());
        for (std::size_t i = 0; i < logged.size(); ++i) {
            EXPECT_EQ(logged[i].call, s.logged[i].call);
            EXPECT_EQ(logged[i].grid, s.logged[i].grid);
            EXPECT_EQ(logged[i].sent, s.logged[i].sent);
            EXPECT_EQ(logged[i].received, s.logged[i].received);
            // T0 is the earliest time a script uses, the period of an answered CQ.
            EXPECT_GE(logged[i].time_on, T0);
            EXPECT_GT(logged[i].time_off, logged[i].time_on);
        }
        int given_up = 0;
        // The comparison adds 1 for each GivenUp event, and rows that name no count expect 0, so
        // giving up unexpectedly fails as well.
        for (const ExchangeEvent& e : events) given_up += e.kind == ExchangeEventKind::GivenUp;
        EXPECT_EQ(given_up, s.given_up);
    }
}

// The partner's call follows the exchange, for the decoder's a priori calls;
// halt() stops at once and forgets the exchange.
TEST(Sequencer, TellsThePartnerAndHaltsAtOnce)
{
    Sequencer sequencer({"K1ABC", "FN42"});
    EXPECT_EQ(sequencer.partner(), "");
    sequencer.call_cq();
    std::vector<ExchangeEvent> events;
    EXPECT_EQ(sequencer.next_message(T0, events).value_or(""), "CQ K1ABC FN42");
    sequencer.hear({{"K1ABC W9XYZ EN37", -12, T0 + PERIOD}});
    EXPECT_EQ(sequencer.partner(), "W9XYZ");
    // The step has already moved on when the call is heard, before next_message() is asked for the
    // report.
    EXPECT_EQ(sequencer.step(), ExchangeStep::SendingReport);
    sequencer.halt();
    EXPECT_EQ(sequencer.partner(), "");
    EXPECT_FALSE(sequencer.calling_cq());
    // Here the optional itself must be empty, which is stricter than the comparison in run().
    EXPECT_FALSE(sequencer.next_message(T0 + 2 * PERIOD, events));
    // The operator logs a contact as it stands.
    std::string why;
    // An exchange can be entered in the middle: their roger report is answered with RR73 at once.
    // The contact then takes -9 from the text and -13 from the strength of this one message.
    ASSERT_TRUE(sequencer.answer({"K1ABC W9XYZ R-09", -13, T0}, why)) << why;
    EXPECT_EQ(sequencer.next_message(T0 + PERIOD, events).value_or(""), "W9XYZ K1ABC RR73");
    const std::vector<ExchangeEvent> logged = sequencer.log_now(T0 + PERIOD);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].contact.received, -9);
    EXPECT_EQ(logged[0].contact.sent, -13);
    EXPECT_TRUE(sequencer.log_now(T0 + PERIOD).empty()) << "one record a contact";
}

TEST(Sequencer, AnswersOnlyWhatCanBeAnswered)
{
    Sequencer sequencer({"K1ABC", "FN42"});
    std::string why;
    // In turn: free text, a message between two other stations, our own CQ, and a caller whose
    // call is not given in full.
    for (const char* text : {"TNX ALL 73 GL", "Q2DEF W9XYZ -03", "CQ K1ABC FN42", "K1ABC <...> RR73"}) {
        // Cleared each time, so that the reason for an earlier text cannot pass for this one's.
        why.clear();
        EXPECT_FALSE(sequencer.answer({text, -10, T0}, why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
    // The same sequencer still accepts a proper CQ after the refusals, and takes the call after
    // the DX, not the DX itself, as the partner.
    EXPECT_TRUE(sequencer.answer({"CQ DX W9XYZ EN37", -10, T0}, why)) << why;
    EXPECT_EQ(sequencer.partner(), "W9XYZ");
}

TEST(Sequencer, ReadsTheWordsOfAStandardMessage)
{
    const auto w = [](const char* text) { return exchange_words(text); };
    ASSERT_TRUE(w("CQ K1ABC FN42"));
    EXPECT_EQ(w("CQ K1ABC FN42")->to, "CQ");
    EXPECT_EQ(w("CQ K1ABC FN42")->grid, "FN42");
    // A word or number between CQ and the call is passed over, and the grid may be missing, as in
    // the next line.
    EXPECT_EQ(w("CQ DX K1ABC FN42")->from, "K1ABC");
    EXPECT_EQ(w("CQ 291 K1ABC")->from, "K1ABC");
    EXPECT_EQ(w("CQ PJ4/K1ABC")->from, "PJ4/K1ABC");
    // The angle brackets around a call are not part of it.
    EXPECT_EQ(w("W9XYZ <PJ4/K1ABC> -10")->from, "PJ4/K1ABC");
    EXPECT_EQ(*w("W9XYZ K1ABC -10")->report, -10);
    EXPECT_FALSE(w("W9XYZ K1ABC -10")->roger);
    EXPECT_EQ(*w("W9XYZ K1ABC R+05")->report, 5);
    EXPECT_TRUE(w("W9XYZ K1ABC R+05")->roger);
    EXPECT_TRUE(w("W9XYZ K1ABC RR73")->rr73);
    // RR73 has the form of a grid square, two letters and two digits, so it must be kept from
    // being read as one.
    EXPECT_EQ(w("W9XYZ K1ABC RR73")->grid, "");
    // RRR counts as a roger although it carries no report.
    EXPECT_TRUE(w("W9XYZ K1ABC RRR")->roger);
    EXPECT_TRUE(w("W9XYZ K1ABC 73")->seventy_three);
    // Near misses count as free text too: 599 has no sign, and a space parts the R from its
    // number.
    for (const char* free : {"TNX ALL 73 GL", "HELLO", "W9XYZ K1ABC 599", "W9XYZ K1ABC R 05"}) {
        EXPECT_FALSE(w(free)) << free;
    }
}

// The calls the standard messages carry in full; a call that would go out
// as <...> is refused before anything is sent.
TEST(Sequencer, TakesOnlyCallsTheStandardMessagesCarryInFull)
{
    // An empty result means that the call can be used; otherwise the text says what is wrong.
    for (const char* good : {"K1ABC", "W9XYZ/P", "K1ABC/R", "3DA0XYZ"}) EXPECT_EQ(exchange_call_problem(good), "") << good;
    for (const char* bad : {"K1ABC/MM", "PJ4/K1ABC", "HELLO", ""}) {
        EXPECT_NE(exchange_call_problem(bad).find("receivers would read <...>"), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace skedtone
