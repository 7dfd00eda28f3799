/*
 * Holds the decisions of one station without threads, locks or a clock: callers pass the time in,
 * must serialise their calls, and get back JSON events and requests to act on. Operator lines
 * enter through command(), decoded periods through hear(), and each slot's text is taken through
 * message_for(); all three act on one sequencer, whose events handle() turns into state changes,
 * log records and JSON. Which slots are ours is a single parity, odd_, that command() sets and
 * both hear() and message_for() consult. tick() halts everything when no command has come for the
 * watchdog's time.
 */
#include "station/station.hpp"

#include "bands/bands.hpp"
#include "message/message.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace skedtone {

namespace {

// Slots remembered as ours, for telling our audio from what is heard.
constexpr std::size_t KEPT_SLOTS = 16;

// Counts whole periods from time zero, so every moment within a period gives the same answer. With
// FT8's 15 s periods, 30 s is period 2 and even, and 45 s is period 3 and odd.
bool odd_slot(const Mode& mode, UtcMicros time)
{
    return (time / period_length_micros(mode)) % 2 != 0;
}

JsonObject error_event(const std::string& message)
{
    return {{"event", "error"}, {"message", json_bytes(message)}};
}

// `picked` tells a frequency chosen by message_for() from one the operator set.
JsonObject tx_hz_event(float hz, bool picked)
{
    return {{"event", "tx-hz"}, {"hz", json_number(hz)}, {"picked", picked}};
}

// Anything but FT4 is named FT8. The same name is written to the log and used to look up earlier
// contacts, so the two must keep coming from here.
const char* mode_of_log(const Mode& mode)
{
    return mode.id == ModeId::FT4 ? "FT4" : "FT8";
}

}  // namespace

const char* step_name(ExchangeStep step)
{
    switch (step) {
    case ExchangeStep::Idle: return "idle";
    case ExchangeStep::CallingCq: return "calling cq";
    case ExchangeStep::SendingGrid: return "sending grid";
    case ExchangeStep::SendingReport: return "sending report";
    case ExchangeStep::SendingRogerReport: return "sending roger report";
    case ExchangeStep::SendingRoger: return "sending roger";
    case ExchangeStep::Sending73: return "sending 73";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new step is left out.
    return "idle";
}

// Returns an empty string for a usable grid, otherwise the sentence to show. Letters may be of
// either case: FN42 and FN42hn pass, while SN42 fails (S is past R), FN42hz fails (z is past X)
// and FN42h fails on its length.
std::string station_grid_problem(std::string_view grid)
{
    const auto letter = [](char c, char last) {
        // The cast matters: toupper and isdigit are undefined for a negative char, which a
        // non-ASCII byte can be.
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u >= 'A' && u <= last;
    };
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    // The length is tested first, so the indexing that follows stays inside the string; the
    // subsquare test guards itself in the same way.
    const bool square = grid.size() >= 4 && letter(grid[0], 'R') && letter(grid[1], 'R') && digit(grid[2]) &&
                        digit(grid[3]);
    const bool subsquare = grid.size() == 6 && letter(grid[4], 'X') && letter(grid[5], 'X');
    if (square && (grid.size() == 4 || subsquare)) return {};
    return "a grid is a locator of four or six characters, as FN42 or FN42hn: " + std::string(grid);
}

// The sequencer gets only the first four characters of the grid, so FN42hn is sent as FN42, while
// describe() and the log keep the full one. last_command_ starts at now, so the watchdog counts
// from the start even before any command. settings_.mode must not be null.
Station::Station(StationSettings settings, AdifLog* log, UtcMicros now)
    : settings_(std::move(settings)),
      log_(log),
      sequencer_(SequencerSettings{settings_.call, settings_.grid.substr(0, 4), settings_.rrr, settings_.max_tries,
                                   settings_.max_cq}),
      clear_(*settings_.mode),
      tx_hz_(settings_.tx_hz),
      odd_(settings_.odd),
      last_command_(now)
{
    // The dial source is optional. dial_ keeps the last reading for band() and the events, and is
    // read again only when a contact is logged.
    if (settings_.dial) {
        dial_ = settings_.dial();
    }
}

// Values not yet known go out as null and not as zero or an empty string. The watchdog is in
// seconds here, but in minutes in the watchdog event.
JsonObject Station::describe() const
{
    return {
        {"event", "station"},
        {"call", settings_.call},
        {"grid", settings_.grid},
        {"mode", settings_.mode->name},
        {"slot", odd_ ? "odd" : "even"},
        {"tx_hz", tx_hz_ ? json_number(*tx_hz_) : JsonObject(nullptr)},
        {"band", band().empty() ? JsonObject(nullptr) : JsonObject(std::string(band()))},
        {"dial", dial_ ? JsonObject(*dial_) : JsonObject(nullptr)},
        {"watchdog", static_cast<double>(settings_.watchdog) / MICROS_PER_SECOND},
        {"log", log_ != nullptr},
    };
}

JsonObject Station::state_event() const
{
    const std::string& partner = sequencer_.partner();
    return {
        {"event", "state"},
        {"step", step_name(sequencer_.step())},
        {"partner", partner.empty() ? JsonObject(nullptr) : JsonObject(partner)},
        {"cq", sequencer_.calling_cq()},
        {"slot", odd_ ? "odd" : "even"},
        {"send", send_once_ ? JsonObject(send_once_->text) : JsonObject(nullptr)},
    };
}

// A line that is refused or cannot be parsed returns early with its error, so it leaves the
// watchdog's count alone. One that is accepted, even Status, restarts the count and clears
// watchdog_said_. A line that yields neither a command nor an error gives an empty reaction.
Reaction Station::command(std::string_view line, UtcMicros now)
{
    Reaction reaction;
    const ParsedCommand parsed = parse_command(line);
    if (!parsed.command) {
        if (!parsed.error.empty()) reaction.events.push_back(error_event(parsed.error));
        return reaction;
    }
    const Command& command = *parsed.command;
    const auto refuse = [&](const std::string& why) {
        reaction.events.push_back(error_event(why));
        return reaction;
    };
    switch (command.kind) {
    case CommandKind::Cq:
        sequencer_.call_cq();
        break;
    case CommandKind::Answer: {
        // Only stations whose CQ or message to us was kept by hear() can be answered, and the
        // latest such message is the one used.
        const auto heard = last_heard_.find(command.call);
        if (heard == last_heard_.end()) {
            return refuse("nothing heard from " + command.call + " to answer: a CQ, or a message to " + settings_.call);
        }
        // Tried on a copy, so that a message that cannot be answered leaves
        // the exchange under way as it was.
        Sequencer answering = sequencer_;
        answering.halt();
        std::string why;
        if (!answering.answer(heard->second, why)) return refuse(why);
        sequencer_ = answering;
        // We take the slots opposite to the ones the other station sends in: a CQ heard in the FT8
        // period at 30 s, an even one, makes ours the odd slots.
        odd_ = !odd_slot(*settings_.mode, heard->second.period);
        // A free text still waiting would otherwise take the slot of the first answer.
        send_once_.reset();
        break;
    }
    case CommandKind::Halt:
    case CommandKind::Quit:
        sequencer_.halt();
        send_once_.reset();
        // Clearing the state only affects later slots; this asks the caller to cut a transmission
        // that is already going out.
        reaction.stop_transmission = true;
        reaction.quit = command.kind == CommandKind::Quit;
        break;
    case CommandKind::TxHz:
        tx_hz_ = command.hz;
        reaction.events.push_back(tx_hz_event(command.hz, false));
        break;
    case CommandKind::Slot:
        // Naming the parity already in use is accepted during a contact, since it changes nothing.
        if (!sequencer_.partner().empty() && command.odd != odd_) {
            return refuse("the slots cannot change during the contact with " + sequencer_.partner() + ": halt first");
        }
        odd_ = command.odd;
        break;
    case CommandKind::Send: {
        // Packed only to find out whether the text can be sent; the payload itself is dropped.
        Payload77 payload{};
        if (encode_message_text(payload, command.text.c_str()) != PackResult::Packed) {
            return refuse(cannot_pack(command.text));
        }
        // Holds one text at a time, so a second send before our next slot replaces the first. The
        // 0 Hz is a placeholder that message_for() overwrites.
        send_once_ = Outgoing{command.text, 0.0f};
        // The text is still sent when it would read differently at the other end; the operator is
        // only warned.
        if (const std::string read = read_otherwise(command.text.c_str()); !read.empty()) {
            reaction.events.push_back({{"event", "warning"},
                                       {"message", json_bytes(goes_out_as(command.text, read))}});
        }
        break;
    }
    case CommandKind::Log: {
        if (sequencer_.partner().empty()) return refuse("no contact is under way to log");
        // This case returns before the common ending below, so it restarts the watchdog itself.
        // The state events come from handle().
        last_command_ = now;
        watchdog_said_ = false;
        handle(sequencer_.log_now(now), reaction.events);
        return reaction;
    }
    case CommandKind::Status:
        reaction.events.push_back(describe());
        break;
    }
    last_command_ = now;
    watchdog_said_ = false;
    // A frequency change has already reported itself, and the state event holds no frequency.
    if (command.kind != CommandKind::TxHz) reaction.events.push_back(state_event());
    return reaction;
}

// The watchdog. It counts from the last accepted command, not from the last thing heard or sent,
// so a lively exchange does not put it off. With a limit of 600 s nothing happens at 599.9 s, and
// at 600 s the exchange and any waiting text are dropped. watchdog_said_ keeps it from firing
// again until a command clears it.
Reaction Station::tick(UtcMicros now)
{
    Reaction reaction;
    const bool active = sequencer_.step() != ExchangeStep::Idle || send_once_;
    if (watchdog_said_ || !active || now - last_command_ < settings_.watchdog) return reaction;
    sequencer_.halt();
    send_once_.reset();
    watchdog_said_ = true;
    reaction.stop_transmission = true;
    reaction.events.push_back({{"event", "watchdog"},
                               {"minutes", static_cast<double>(settings_.watchdog) / (60.0 * MICROS_PER_SECOND)}});
    reaction.events.push_back(state_event());
    return reaction;
}

// Empty when the dial is unknown or lies in no band that band_of() knows.
std::string_view Station::band() const
{
    const std::optional<Band> band = dial_ ? band_of(*dial_) : std::nullopt;
    return band ? band->name : std::string_view();
}

void Station::listen(const CutPeriod& period)
{
    // Only until a frequency is had: one set or picked is held.
    if (!tx_hz_) clear_.listen(period.samples);
}

// Reports every decode, but moves the exchange on only for periods of the other parity. Messages
// are gathered first and given to the sequencer together, so the decode events come before
// whatever step they cause.
std::vector<JsonObject> Station::hear(UtcMicros period, bool partial, bool cut_short,
                                      const std::vector<ShownDecode>& shown)
{
    std::vector<JsonObject> events;
    std::vector<HeardMessage> messages;
    for (const ShownDecode& s : shown) {
        const std::string text = s.text.data();
        // The report is a whole number of dB, rounded to the nearest: -12.6 becomes -13.
        const HeardMessage heard{text, static_cast<int>(std::lround(s.decode.snr)), period};
        const std::optional<ExchangeWords> words = exchange_words(text);
        const bool to_me = words && words->to == settings_.call;
        bool worked = false;
        if (words && !words->from.empty()) {
            // With a log, worked before means on this band and in this mode; without one, it means
            // any contact completed since the station was created.
            worked = log_ != nullptr ? log_->worked_before(words->from, band(), mode_of_log(*settings_.mode))
                                     : logged_calls_.count(words->from) != 0;
            // Kept for a later answer command. Messages between other stations are left out, and
            // so are our own.
            if ((words->to == "CQ" || to_me) && words->from != settings_.call) last_heard_[words->from] = heard;
        }
        JsonObject event = {{"event", "decode"}};
        // With the dial known, its dial, band and radio frequency too, as
        // skedtone-decode --dial gives them.
        const std::optional<Tuning> tuning = dial_ ? std::optional(Tuning{*dial_, std::nullopt}) : std::nullopt;
        event.update(decode_json(period, partial, s, *settings_.mode, cut_short, tuning));
        event["to_me"] = to_me;
        event["worked_before"] = worked;
        events.push_back(std::move(event));
        messages.push_back(heard);
    }
    // The partner (or a caller) sends in the slots that are not ours.
    if (odd_slot(*settings_.mode, period) != odd_) handle(sequencer_.hear(messages), events);
    return events;
}

bool Station::ours(UtcMicros slot) const
{
    return odd_slot(*settings_.mode, slot) == odd_;
}

// Settles what goes out in a slot: nothing in the other side's slots, then a waiting free text,
// then the sequencer's next message. Events can be added even when nothing is returned, so the
// caller must emit them in either case.
std::optional<Outgoing> Station::message_for(UtcMicros slot, UtcMicros now, std::vector<JsonObject>& events)
{
    if (!ours(slot)) return std::nullopt;
    // The watchdog, should no tick have come since it ran out.
    Reaction watchdog = tick(now);
    events.insert(events.end(), watchdog.events.begin(), watchdog.events.end());
    if (watchdog.stop_transmission) return std::nullopt;
    std::optional<Outgoing> out;
    if (send_once_) {
        out = send_once_;
        // Cleared before the state event is made, so that event already shows nothing waiting. The
        // sequencer is not asked in this slot, so its exchange waits for the next one.
        send_once_.reset();
        events.push_back(state_event());
    } else {
        std::vector<ExchangeEvent> exchange;
        const std::optional<std::string> text = sequencer_.next_message(slot, exchange);
        handle(exchange, events);
        if (text) out = Outgoing{*text, 0.0f};
    }
    if (!out) return std::nullopt;
    // The frequency is picked at the first message to go out and then held, which also makes
    // listen() stop gathering audio. 1500 Hz stands in when the picker finds no place.
    if (!tx_hz_) {
        const float top = std::min(settings_.high, MAX_TX_HZ + 100.0f);
        tx_hz_ = clear_.pick(std::max(settings_.low, MIN_TX_HZ + 100.0f), top, 1500.0f).value_or(1500.0f);
        events.push_back(tx_hz_event(*tx_hz_, true));
    }
    out->hz = *tx_hz_;
    // Recorded only once there is a message, so one of our slots left silent is still decoded.
    // Sixteen slots cover 8 minutes of FT8 when every second period is ours.
    transmitted_.insert(slot);
    while (transmitted_.size() > KEPT_SLOTS) transmitted_.erase(transmitted_.begin());
    return out;
}

bool Station::transmitted_in(UtcMicros period) const
{
    // Matches the exact start time, so the receiver's period starts and the transmitter's slots
    // must be the same µs values.
    return transmitted_.count(period) != 0;
}

// Changes only the two calls in its own copy of the options. The partner's call is given only
// along with ours, and a call that does not qualify is left empty.
DecodeOptions Station::decode_options(DecodeOptions base) const
{
    base.mycall = is_a_priori_call(settings_.call) ? settings_.call : std::string();
    const std::string& partner = sequencer_.partner();
    base.dxcall = !base.mycall.empty() && is_a_priori_call(partner) ? partner : std::string();
    return base;
}

// A Step or GivenUp is followed by the new state. A Logged event adds only what log_contact()
// reports.
void Station::handle(const std::vector<ExchangeEvent>& exchange, std::vector<JsonObject>& events)
{
    for (const ExchangeEvent& e : exchange) {
        switch (e.kind) {
        case ExchangeEventKind::Step: events.push_back(state_event()); break;
        case ExchangeEventKind::Logged: log_contact(e.contact, events); break;
        case ExchangeEventKind::GivenUp:
            events.push_back({{"event", "given-up"}, {"why", json_bytes(e.why)}});
            events.push_back(state_event());
            break;
        }
    }
}

// Builds the record, writes it when there is a log, and announces the contact as logged only if
// nothing refused it. Without a log the contact is still announced and remembered.
void Station::log_contact(const Contact& contact, std::vector<JsonObject>& events)
{
    LogRecord record;
    record.call = contact.call;
    record.grid = contact.grid;
    record.mode = mode_of_log(*settings_.mode);
    record.rst_sent = contact.sent;
    record.rst_received = contact.received;
    // Both times are period starts, so the end needs one more period: a last FT8 message in the
    // period at 12:01:30 gives 12:01:45. Taking the later of the two keeps the end from falling
    // before the start.
    record.time_on = contact.time_on;
    // The contact ends with the last transmission heard: its period's end.
    record.time_off = std::max(contact.time_off, contact.time_on) + period_length_micros(*settings_.mode);
    record.station_callsign = settings_.call;
    record.my_gridsquare = settings_.grid;
    std::optional<RadioHz> dial;
    // Read afresh, as the radio may have been retuned since the last reading. If no reading comes,
    // dial_ stays as it was and the record goes without frequency and band.
    if (settings_.dial) dial = settings_.dial();
    if (dial) {
        dial_ = dial;
        // The band is looked up from the frequency transmitted on, dial and audio tone together,
        // and not from the dial alone.
        record.frequency = radio_frequency(*dial, tx_hz_.value_or(0.0f));
        if (const std::optional<Band> band = band_of(record.frequency)) record.band = band->name;
    }
    if (log_ != nullptr) {
        std::string error;
        // Returning here keeps the call out of logged_calls_ and sends no logged event, so the
        // operator sees only the failure.
        if (log_->append(record, error) != LogResult::Ok) {
            events.push_back(error_event("the contact with " + contact.call + " is NOT logged: " +
                                         (error.empty() ? "the log refuses the record" : error)));
            return;
        }
    }
    logged_calls_.insert(contact.call);
    events.push_back({
        {"event", "logged"},
        {"call", record.call},
        {"grid", record.grid.empty() ? JsonObject(nullptr) : JsonObject(record.grid)},
        {"mode", record.mode},
        {"rst_sent", record.rst_sent},
        {"rst_rcvd", record.rst_received},
        {"time_on", iso_time(record.time_on)},
        {"time_off", iso_time(record.time_off)},
        {"band", record.band.empty() ? JsonObject(nullptr) : JsonObject(record.band)},
        {"freq", record.frequency != 0 ? JsonObject(record.frequency) : JsonObject(nullptr)},
    });
}

// Lists the last `latest` records, newest first if the log is in order of time. With 5 records and
// latest 2, first is 3 and the loop visits 4, then 3; a log shorter than latest is listed whole.
JsonObject log_file_event(const std::vector<AdifFields>& records, std::size_t latest)
{
    JsonObject list = JsonObject::array();
    const std::size_t first = records.size() > latest ? records.size() - latest : 0;
    // Compares before it decrements, so the unsigned index stops at first without wrapping, even
    // when first is 0 or the log is empty.
    for (std::size_t k = records.size(); k-- > first;) {
        const AdifFields& r = records[k];
        // A field missing from the record reads as an empty string, so old or foreign records
        // still make an entry.
        const auto get = [&](const char* name) {
            const auto found = r.find(name);
            return found == r.end() ? std::string() : found->second;
        };
        const std::string date = get("QSO_DATE");
        const std::string time = get("TIME_ON");
        std::string when;
        // YYYYMMDD with HHMM or HHMMSS becomes YYYY-MM-DDTHH:MMZ, dropping the seconds. The
        // lengths are checked so that substr() stays in range; otherwise the time is left empty.
        if (date.size() == 8 && time.size() >= 4) {
            when = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2) + "T" + time.substr(0, 2) + ":" +
                   time.substr(2, 2) + "Z";
        }
        // ADIF files FT4 as mode MFSK with submode FT4, so the submode is the name to show. An
        // MFSK record without one stays MFSK.
        const std::string mode = get("MODE") == "MFSK" && !get("SUBMODE").empty() ? get("SUBMODE") : get("MODE");
        list.push_back({{"time", json_bytes(when)}, {"call", json_bytes(get("CALL"))}, {"grid", json_bytes(get("GRIDSQUARE"))},
                        {"sent", json_bytes(get("RST_SENT"))}, {"rcvd", json_bytes(get("RST_RCVD"))},
                        {"band", json_bytes(get("BAND"))}, {"mode", json_bytes(mode)}});
    }
    return {{"event", "log-file"}, {"records", std::move(list)}};
}

}  // namespace skedtone
