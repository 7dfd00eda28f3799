/*
 * Steps one contact at a time through the standard exchange, from a CQ or an answer to the closing
 * 73. The caller passes decoded messages to `hear` period by period and asks `next_message` what
 * to send in a slot; both work on the shared `step_`, `tries_` and `contact_`. `exchange_words`
 * splits a text into its parts, and the parts present decide the next step. A change of step
 * through `go` restarts the count of tries, and `end` returns to calling CQ or to idle, as
 * `cq_mode_` says.
 */
#include "exchange/sequencer.hpp"

#include "message/message.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace skedtone {

namespace {

constexpr int SEVENTY_THREE_TRIES = 2;

ExchangeEvent event_of(ExchangeEventKind kind, ExchangeStep step)
{
    ExchangeEvent event;
    event.kind = kind;
    event.step = step;
    return event;
}

// The report a message carries: -30 to +30 dB, as every station sends it.
int report_of(int snr)
{
    return std::clamp(snr, -30, 30);
}

// The width of three includes the sign, so -5 gives "-05" and 7 gives "+07", or "R-05" and "R+07"
// with the roger. The buffer suits values that `report_of` has clamped.
std::string report_text(int db, bool roger)
{
    char text[8];
    std::snprintf(text, sizeof text, "%s%+03d", roger ? "R" : "", db);
    return text;
}

// RR73 fits the pattern of a grid, two letters A to R and two digits, so it is ruled out by name
// and stays a roger.
bool is_grid(std::string_view w)
{
    return w.size() == 4 && w != "RR73" && w[0] >= 'A' && w[0] <= 'R' && w[1] >= 'A' && w[1] <= 'R' &&
           std::isdigit(static_cast<unsigned char>(w[2])) && std::isdigit(static_cast<unsigned char>(w[3]));
}

// Takes exactly a sign and two digits: "-12" gives -(1 * 10 + 2) = -12, while "-5" and "73" give
// nothing.
std::optional<int> report_in(std::string_view w)
{
    if (w.size() != 3 || (w[0] != '+' && w[0] != '-') || !std::isdigit(static_cast<unsigned char>(w[1])) ||
        !std::isdigit(static_cast<unsigned char>(w[2]))) {
        return std::nullopt;
    }
    const int magnitude = (w[1] - '0') * 10 + (w[2] - '0');
    return w[0] == '-' ? -magnitude : magnitude;
}

// A call as compared: without the angle brackets of a hashed one.
std::string bare(std::string_view call)
{
    if (call.size() > 2 && call.front() == '<' && call.back() == '>') call = call.substr(1, call.size() - 2);
    return std::string(call);
}

// CQ's modifiers: CQ DX, CQ NA, CQ 291.
bool is_cq_modifier(std::string_view w)
{
    const bool letters = w.size() >= 1 && w.size() <= 4 &&
                         std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool digits = w.size() == 3 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    return letters || digits;
}

}  // namespace

std::optional<ExchangeWords> exchange_words(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2 || words.size() > 4) return std::nullopt;
    ExchangeWords out;
    std::size_t next = 2;
    if (words[0] == "CQ") {
        out.to = "CQ";
        // The second word is a modifier only if the third can be the call. "CQ DX Q9XYZ AA00"
        // comes from Q9XYZ, but in "CQ ABC AA00" the grid in third place makes ABC the sender.
        const bool modified = words.size() >= 3 && is_cq_modifier(words[1]) && !is_grid(words[2]);
        out.from = bare(words[modified ? 2 : 1]);
        next = modified ? 3 : 2;
        if (next < words.size()) {
            // After the sender just one grid may follow; anything else rejects the whole text.
            if (!is_grid(words[next]) || next + 1 != words.size()) return std::nullopt;
            out.grid = words[next];
        }
        return out;
    }
    if (words.size() > 3) return std::nullopt;
    out.to = bare(words[0]);
    out.from = bare(words[1]);
    if (next == words.size()) return out;
    const std::string& w = words[next];
    if (is_grid(w)) {
        out.grid = w;
    } else if (const std::optional<int> report = report_in(w)) {
        out.report = report;
    } else if (w.size() == 4 && w[0] == 'R' && report_in(std::string_view(w).substr(1))) {
        // "R-12" sets both report and roger, whereas RRR and RR73 set the roger without a report.
        // `hear` and `answer` rely on that difference to choose the step.
        out.report = report_in(std::string_view(w).substr(1));
        out.roger = true;
    } else if (w == "RRR") {
        out.roger = true;
    } else if (w == "RR73") {
        out.roger = out.rr73 = true;
    } else if (w == "73") {
        out.seventy_three = true;
    } else {
        return std::nullopt;
    }
    return out;
}

// Packs the call into two sample messages and unpacks them again. The texts are compared because
// packing can succeed for a call that does not come back in full. An empty result means the call
// is fit to use.
std::string exchange_call_problem(std::string_view call)
{
    // As the standard messages carry it, to another station and calling CQ.
    const std::string name(call);
    for (const auto& [before, after] : {std::pair{"Q9XYZ ", " -12"}, std::pair{"CQ ", " AA00"}}) {
        std::string text = before;
        text += name;
        text += after;
        Payload77 payload{};
        MessageText back;
        if (encode_message_text(payload, text.c_str()) != PackResult::Packed ||
            unpack_message(payload, back) != UnpackResult::Unpacked || text != back.data()) {
            std::string why = "\"";
            why += name;
            why += "\" is no call the standard messages carry in full: receivers would read <...> in its place";
            return why;
        }
    }
    return {};
}

Sequencer::Sequencer(SequencerSettings settings) : settings_(std::move(settings)) {}

// Staying in the same step reports nothing and lets `tries_` run on, so a partner who keeps
// repeating a message does not renew our allowance of tries.
void Sequencer::go(ExchangeStep step, std::vector<ExchangeEvent>& events)
{
    if (step == step_) return;
    step_ = step;
    tries_ = 0;
    events.push_back(event_of(ExchangeEventKind::Step, step));
}

// Logs a contact at most once, as `logged_` holds until `forget`. The end time is never earlier
// than the start.
void Sequencer::log(UtcMicros when, std::vector<ExchangeEvent>& events)
{
    if (logged_ || contact_.call.empty()) return;
    logged_ = true;
    contact_.time_off = std::max(when, contact_.time_on);
    ExchangeEvent event = event_of(ExchangeEventKind::Logged, step_);
    event.contact = contact_;
    events.push_back(event);
}

void Sequencer::forget()
{
    contact_ = {};
    logged_ = false;
}

// Clears the contact, so anything to be logged or quoted from it must be taken before this call.
void Sequencer::end(std::vector<ExchangeEvent>& events)
{
    forget();
    go(cq_mode_ ? ExchangeStep::CallingCq : ExchangeStep::Idle, events);
}

// During a contact this sets only the mode; the CQs begin when `end` next runs.
void Sequencer::call_cq()
{
    std::vector<ExchangeEvent> ignored;
    cq_mode_ = true;
    if (step_ == ExchangeStep::Idle) go(ExchangeStep::CallingCq, ignored);
}

// All refusals come before the first change, so a refused message leaves a running contact as it
// was.
bool Sequencer::answer(const HeardMessage& heard, std::string& why)
{
    const std::optional<ExchangeWords> words = exchange_words(heard.text);
    if (!words || words->from.empty()) {
        why = "\"" + heard.text + "\" names no station to answer";
        return false;
    }
    // This is what `bare` leaves of "<...>".
    if (words->from == "...") {
        why = "\"" + heard.text + "\" names its sender by a hash alone: there is no call to answer";
        return false;
    }
    if (words->from == settings_.mycall) {
        why = "\"" + heard.text + "\" is our own";
        return false;
    }
    if (words->to != "CQ" && words->to != settings_.mycall) {
        why = "\"" + heard.text + "\" is for " + words->to + ", not a CQ or a call to us";
        return false;
    }
    std::vector<ExchangeEvent> ignored;
    forget();
    contact_.call = words->from;
    contact_.grid = words->grid;
    contact_.time_on = heard.period;
    // Idle first, so that `go` sees a change and resets `tries_` even if the old contact stood in
    // the same step.
    step_ = ExchangeStep::Idle;
    if (words->to == "CQ") {
        go(ExchangeStep::SendingGrid, ignored);
        return true;
    }
    // A call to us answers from where it stands: a grid gets our report, a
    // report our roger report, a roger report our roger.
    contact_.sent = report_of(heard.snr);
    if (words->report) contact_.received = *words->report;
    go(!words->report ? ExchangeStep::SendingReport
       : words->roger ? ExchangeStep::SendingRoger
                      : ExchangeStep::SendingRogerReport,
       ignored);
    return true;
}

// Goes to Idle without an event, and drops a contact not yet logged; `log_now` must come first if
// it is to be kept.
void Sequencer::halt()
{
    cq_mode_ = false;
    forget();
    step_ = ExchangeStep::Idle;
    tries_ = 0;
}

// Works in any step and leaves the exchange running; a later roger or 73 does not log the contact
// again. With no partner, or one already logged, the list is empty.
std::vector<ExchangeEvent> Sequencer::log_now(UtcMicros now)
{
    std::vector<ExchangeEvent> events;
    log(now, events);
    return events;
}

// Wants a call for a period with nothing decoded too, because silence after our last word is what
// closes a contact.
std::vector<ExchangeEvent> Sequencer::hear(const std::vector<HeardMessage>& period)
{
    std::vector<ExchangeEvent> events;
    if (step_ == ExchangeStep::Idle) return events;
    if (step_ == ExchangeStep::CallingCq) {
        // The first to call us with their grid or a report becomes the partner.
        std::string ignored;
        for (const HeardMessage& heard : period) {
            const std::optional<ExchangeWords> w = exchange_words(heard.text);
            // A call to us, its grid or a report (not a last word).
            if (!w || w->to != settings_.mycall || ((w->roger || w->seventy_three) && !w->report)) continue;
            if (!answer(heard, ignored)) continue;
            // `answer` discards its own events, so the step it chose is reported here.
            events.push_back(event_of(ExchangeEventKind::Step, step_));
            return events;
        }
        return events;
    }
    const HeardMessage* from_partner = nullptr;
    std::optional<ExchangeWords> words;
    for (const HeardMessage& heard : period) {
        std::optional<ExchangeWords> w = exchange_words(heard.text);
        // The partner's first message to us decides; later ones in the period are not looked at.
        if (w && w->from == contact_.call && w->to == settings_.mycall) {
            from_partner = &heard;
            words = std::move(w);
            break;
        }
    }
    if (from_partner == nullptr) {
        // Our RR73 went out and no 73 came: the contact stands.
        if (step_ == ExchangeStep::SendingRoger && tries_ > 0) {
            // Silence counts only once our roger has been handed out, hence the test of `tries_`.
            // An empty period carries no time, so the contact's own last time serves.
            log(period.empty() ? contact_.time_off : period.front().period, events);
            end(events);
        } else if (step_ == ExchangeStep::Sending73 && tries_ > 0) {
            end(events);
        }
        return events;
    }
    const UtcMicros when = from_partner->period;
    if (contact_.time_on == 0) contact_.time_on = when;
    contact_.time_off = std::max(contact_.time_off, when);
    if (!words->grid.empty()) contact_.grid = words->grid;
    // A message repeated (ours was not heard) leaves the step as it is, and
    // ours goes again; a later step moves us on.
    if (words->seventy_three) {
        // Logged before `end`, which clears the contact.
        log(when, events);
        end(events);
        return events;
    }
    if (words->rr73 || (words->roger && !words->report)) {
        // Their roger: our 73, and the contact is made.
        log(when, events);
        // For a repeated roger both calls do nothing, and `next_message` can then send the 73 a
        // second time.
        go(ExchangeStep::Sending73, events);
        return events;
    }
    if (words->report) {
        contact_.received = *words->report;
        // Answering, the report we send is of their signal as it is now.
        if (step_ == ExchangeStep::SendingGrid) contact_.sent = report_of(from_partner->snr);
        // While sending our grid, "-12" heard at an SNR of 35 stores -12 as received and 30 as
        // sent, so our next message ends in R+30. In later steps the sent report stays fixed.
        go(words->roger ? ExchangeStep::SendingRoger : ExchangeStep::SendingRogerReport, events);
    }
    return events;
}

// Only reads the state, so asking for the text does not count as a try.
std::string Sequencer::message() const
{
    const std::string to = contact_.call + " " + settings_.mycall + " ";
    switch (step_) {
    case ExchangeStep::Idle: return {};
    case ExchangeStep::CallingCq: return "CQ " + settings_.mycall + " " + settings_.mygrid;
    case ExchangeStep::SendingGrid: return to + settings_.mygrid;
    case ExchangeStep::SendingReport: return to + report_text(contact_.sent, false);
    case ExchangeStep::SendingRogerReport: return to + report_text(contact_.sent, true);
    case ExchangeStep::SendingRoger: return to + (settings_.rrr ? "RRR" : "RR73");
    case ExchangeStep::Sending73: return to + "73";
    }
    return {};
}

// Each call that returns a message counts as one try. With `max_tries` at 3, three calls return
// the text; the fourth reports GivenUp and returns nothing, and a CQ, if that mode is on, waits
// for the next call.
std::optional<std::string> Sequencer::next_message(UtcMicros slot, std::vector<ExchangeEvent>& events)
{
    if (step_ == ExchangeStep::Idle) return std::nullopt;
    // Our 73 goes out once, and once more to a partner who repeats their
    // roger; the contact is logged already.
    if (step_ == ExchangeStep::Sending73 && tries_ >= SEVENTY_THREE_TRIES) {
        end(events);
        // Here the CQ takes the same slot: the change of step has reset `tries_`, so the second
        // call starts from zero.
        return step_ == ExchangeStep::CallingCq ? next_message(slot, events) : std::nullopt;
    }
    const int limit = step_ == ExchangeStep::CallingCq ? settings_.max_cq : settings_.max_tries;
    if (tries_ >= limit) {
        // Filled in before `end`, since the reason quotes the call and message that `end` clears.
        ExchangeEvent event = event_of(ExchangeEventKind::GivenUp, step_);
        event.why = step_ == ExchangeStep::CallingCq
                        ? "no answer to " + std::to_string(limit) + " CQs"
                        : contact_.call + " did not answer " + message() + " in " + std::to_string(limit) + " tries";
        events.push_back(event);
        // Cleared first, or `end` would choose CallingCq again instead of Idle.
        if (step_ == ExchangeStep::CallingCq) cq_mode_ = false;
        end(events);
        return std::nullopt;
    }
    if (step_ != ExchangeStep::CallingCq && contact_.time_on == 0) contact_.time_on = slot;
    ++tries_;
    return message();
}

}  // namespace skedtone
