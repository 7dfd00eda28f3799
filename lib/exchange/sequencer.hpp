// The standard exchange of a contact, from both ends, as a state machine the
// caller owns and feeds: the messages heard in each of the partner's periods
// go in, the message to send in the next of our slots comes out. It holds no
// thread, clock, socket or file, and knows nothing of audio, the decoder or
// the radio, so that tables of exchanges test it on made-up periods.
//
// Calling CQ:   CQ K1ABC FN42      <- K1ABC W9XYZ EN37
//               W9XYZ K1ABC -12    <- K1ABC W9XYZ R-09
//               W9XYZ K1ABC RR73   <- K1ABC W9XYZ 73      logged
// Answering:    K1ABC W9XYZ EN37   <- W9XYZ K1ABC -12
//               K1ABC W9XYZ R-09   <- W9XYZ K1ABC RR73    K1ABC W9XYZ 73, logged
//
// A partner who repeats their last message did not hear ours: ours goes
// again. A partner who answers a later step moves us on. A step sent
// `max_tries` times with no progress (a CQ `max_cq` times) ends the
// exchange, said as given up. Messages to us from anyone else while a
// contact is under way are the caller's to show, never answered here.
#pragma once

#include "periods/periods.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

// A message as heard in one of the partner's periods.
struct HeardMessage {
    std::string text;     // as shown: hashed calls in angle brackets
    int snr = 0;          // dB in 2500 Hz, as the decode gives it
    UtcMicros period = 0; // the start of the period it was heard in
};

struct SequencerSettings {
    std::string mycall;  // upper case, a call standard messages carry in full
    std::string mygrid;  // four characters
    bool rrr = false;    // RRR in place of RR73 on the partner's roger report
    int max_tries = 5;   // a step sent this often without progress is given up
    int max_cq = 12;     // CQs without an answer: six minutes of FT8
};

enum class ExchangeStep {
    Idle,          // nothing to send
    CallingCq,     // CQ MYCALL MYGRID
    SendingGrid,   // PARTNER MYCALL MYGRID: answering a CQ
    SendingReport,       // PARTNER MYCALL -12: to a caller's grid
    SendingRogerReport,  // PARTNER MYCALL R-09: to the partner's report
    SendingRoger,  // PARTNER MYCALL RR73 (or RRR): to the partner's roger report
    Sending73,     // PARTNER MYCALL 73: to the partner's roger
};

// A contact made, as the log records it.
struct Contact {
    std::string call;
    std::string grid;      // the partner's, where heard
    int sent = 0;          // the report we sent, dB
    int received = 0;      // the report we received, dB
    UtcMicros time_on = 0;   // the first period of the exchange
    UtcMicros time_off = 0;  // the last
};

enum class ExchangeEventKind {
    Step,      // the step changed (`step`)
    Logged,    // a contact was made (`contact`): once per contact
    GivenUp,   // the step went unanswered max_tries times (`why`)
};

struct ExchangeEvent {
    ExchangeEventKind kind = ExchangeEventKind::Step;
    ExchangeStep step = ExchangeStep::Idle;
    Contact contact;
    std::string why;
};

// The words of a standard message: the addressee (or CQ), the sender, and
// what it carries. Nothing for free text and for what no exchange sends.
struct ExchangeWords {
    std::string to;      // "CQ" for a CQ (and CQ DX, CQ NA ...)
    std::string from;
    std::string grid;    // a four-character locator, or empty
    std::optional<int> report;  // -12, or R-12 (then `roger`)
    bool roger = false;  // R-12, RRR, RR73
    bool rr73 = false;
    bool seventy_three = false;
};
std::optional<ExchangeWords> exchange_words(std::string_view text);

// Empty when `call` is one the standard messages carry in full (so that
// receivers read it, not <...>); else why not.
std::string exchange_call_problem(std::string_view call);

class Sequencer {
public:
    explicit Sequencer(SequencerSettings settings);

    // Operator commands. cq: call CQ, answer whoever calls, and call CQ
    // again after each contact, until halt() or the CQ limit. answer: carry
    // an exchange through with the sender of `heard` (a CQ, or a message
    // to us); false, with `why`, for a message that cannot be answered.
    void call_cq();
    bool answer(const HeardMessage& heard, std::string& why);
    void halt();
    // Logs the contact under way now, as it stands (the operator's call).
    std::vector<ExchangeEvent> log_now(UtcMicros now);

    // One of the partner's periods: every message heard in it.
    std::vector<ExchangeEvent> hear(const std::vector<HeardMessage>& period);
    // What to send in our next slot, counted as a try; nothing to stay
    // silent. `events` gets a give-up, or the log of a contact that ended
    // with our RR73 and no 73 after it.
    std::optional<std::string> next_message(UtcMicros slot, std::vector<ExchangeEvent>& events);

    ExchangeStep step() const { return step_; }
    // The partner, for the decoder's a priori calls; empty when none.
    const std::string& partner() const { return contact_.call; }
    bool calling_cq() const { return cq_mode_; }

private:
    void go(ExchangeStep step, std::vector<ExchangeEvent>& events);
    void log(UtcMicros when, std::vector<ExchangeEvent>& events);
    void end(std::vector<ExchangeEvent>& events);
    void forget();  // the contact under way
    std::string message() const;

    SequencerSettings settings_;
    ExchangeStep step_ = ExchangeStep::Idle;
    bool cq_mode_ = false;
    Contact contact_;
    int tries_ = 0;           // of the step under way
    bool logged_ = false;     // this contact's record is made
};

}  // namespace skedtone
