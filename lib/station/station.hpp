// A station's operating core: the operator's commands and the periods heard
// go in; what to send in each slot, the decoder's a priori calls, the log's
// records and the events the operator sees come out. The program that owns
// it brings the threads, the clock, the audio, the radio and the printing,
// and a test brings a fake clock and a simulated channel: the core itself
// has no thread, clock or I/O but the log it is given.
//
// Events are JSON objects, one a line where they are printed, each with its
// "event": station, decode, state, tx-hz, logged, given-up, watchdog,
// warning, error (and, from the live station, tx, tx-late, ptt). Both faces of a station, the terminal and the web page, show the
// same events and send the same commands (station/commands.hpp).
//
// A station is attended: it answers and calls only on a command, and when
// `watchdog` has passed with none it stops transmitting and says so.
#pragma once

#include "decoder/decoder.hpp"
#include "display/json.hpp"
#include "exchange/sequencer.hpp"
#include "log/adif.hpp"
#include "mode/mode.hpp"
#include "periods/periods.hpp"
#include "receiver/shown.hpp"
#include "station/clear_frequency.hpp"
#include "station/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace skedtone {

struct StationSettings {
    std::string call;  // upper case, one exchange_call_problem accepts
    std::string grid;  // four or six characters; messages carry the first four
    const Mode* mode = &FT8_MODE;
    std::optional<float> tx_hz;  // tone 0; empty: picked from the band as heard
    bool odd = false;            // the slots CQ is called in
    std::int64_t watchdog = 6 * 60 * MICROS_PER_SECOND;  // µs without a command
    bool rrr = false;            // RRR for RR73
    int max_tries = 5;
    int max_cq = 12;
    // The radio's dial for the log's band and frequency, asked when a
    // contact is logged (a rig reads it back); empty, or nothing given:
    // the log has neither.
    std::function<std::optional<RadioHz>()> dial;
    float low = 200.0f;   // the decoder's band, and where a frequency is picked
    float high = 3000.0f;
};

// Whether `grid` can be a station's --grid: a locator of four or six
// characters (FN42, FN42hn), in either case. Empty when it can; else why not.
std::string station_grid_problem(std::string_view grid);

// What the owner does after a command or a tick besides printing the events.
struct Reaction {
    std::vector<JsonObject> events;
    bool stop_transmission = false;  // cut the transmission under way (halt, watchdog)
    bool quit = false;               // end the station
};

// What goes out in one slot.
struct Outgoing {
    std::string text;
    float hz = 0.0f;
};

class Station {
public:
    // `log` may be null (no log is kept); it must outlive the station.
    Station(StationSettings settings, AdifLog* log, UtcMicros now);

    // The first event: who the station is and how it is set.
    JsonObject describe() const;

    // One line from the operator.
    Reaction command(std::string_view line, UtcMicros now);
    // Called every few hundred ms: the watchdog.
    Reaction tick(UtcMicros now);

    // A period heard (never one we transmitted in): its samples for the
    // frequency pick, and its decodes shown.
    void listen(const CutPeriod& period);
    std::vector<JsonObject> hear(UtcMicros period, bool partial, bool cut_short, const std::vector<ShownDecode>& shown);

    // What to send in the slot that starts at `slot`; nothing to stay
    // silent. `events` gets what that changes (a give-up, a log, the
    // frequency picked, the watchdog). A slot given a message is taken as
    // transmitted in (transmitted_in).
    std::optional<Outgoing> message_for(UtcMicros slot, UtcMicros now, std::vector<JsonObject>& events);
    // Whether a transmission of ours falls in the period that starts at
    // `period`: its audio is ours, not heard.
    bool transmitted_in(UtcMicros period) const;

    // The decoder's options for the next period: our call, and the partner's
    // while an exchange is under way.
    DecodeOptions decode_options(DecodeOptions base) const;

    const Sequencer& sequencer() const { return sequencer_; }
    // µs until the watchdog stops the station, were it transmitting.
    std::int64_t watchdog_left(UtcMicros now) const { return std::max<std::int64_t>(0, last_command_ + settings_.watchdog - now); }
    std::optional<float> tx_hz() const { return tx_hz_; }
    bool odd() const { return odd_; }

private:
    JsonObject state_event() const;
    void handle(const std::vector<ExchangeEvent>& exchange, std::vector<JsonObject>& events);
    void log_contact(const Contact& contact, std::vector<JsonObject>& events);
    bool ours(UtcMicros slot) const;
    std::string_view band() const;  // of the dial, for worked-before; empty outside the bands

    StationSettings settings_;
    AdifLog* log_;
    Sequencer sequencer_;
    ClearFrequency clear_;
    std::optional<float> tx_hz_;
    bool odd_;
    UtcMicros last_command_;
    bool watchdog_said_ = false;
    std::optional<Outgoing> send_once_;       // `send`, for our next slot
    std::map<std::string, HeardMessage> last_heard_;  // by sender: their last CQ or message to us
    std::set<UtcMicros> transmitted_;         // slots, the last few
    std::optional<RadioHz> dial_;             // the last read
    std::set<std::string> logged_calls_;      // this session's, for worked-before without a log
};

// The step as events name it: "idle", "calling cq", "sending grid", ...
const char* step_name(ExchangeStep step);

// The latest `latest` contacts of a log as read (read_adif), newest first,
// as the event a page lists them from: {"event": "log-file", "records":
// [{time, call, grid, sent, rcvd, band, mode}]}.
JsonObject log_file_event(const std::vector<AdifFields>& records, std::size_t latest);

}  // namespace skedtone
