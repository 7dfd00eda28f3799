/*
 * Runs a Station, which has no threads or locks of its own, on three threads. receive() cuts the
 * audio into periods and queues them for decoding, and deliver() hands the results to the station.
 * transmit() keeps the transmitter running, which asks message_for() what to send, while run()
 * ticks the station's watchdog on the caller's thread. Calls into the station are made under
 * station_mutex_, and the events they return are passed to say(), which serialises the callback.
 * The first cause given to end() is what run() waits for; it then stops and joins the transmitting
 * side before it ends the input.
 */
#include "station/live.hpp"

#include "receiver/shown.hpp"
#include "transmit/messages.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

namespace skedtone {

namespace {

// How long before a slot's key its message is asked for: the decode of the
// period before it must be in by then.
constexpr std::int64_t ASK_AHEAD = 300'000;
// What the decode leaves the station to answer in before the ask.
constexpr std::int64_t ANSWER_MARGIN = 100'000;

}  // namespace

std::int64_t station_hand_out_after(const Mode& mode)
{
    const double frame = static_cast<double>(mode.tone_count) * static_cast<double>(mode.symbol_period);
    return static_cast<std::int64_t>((NOMINAL_START + frame + 0.25) * MICROS_PER_SECOND);
}

// The transmitter's source: the station's message for each slot.
class LiveStation::Source final : public MessageSource {
public:
    explicit Source(LiveStation& live) : live_(&live) {}
    std::optional<TxMessage> message_for(UtcMicros slot, int) override { return live_->message_for(slot); }

private:
    LiveStation* live_;
};

LiveStation::LiveStation(LiveSettings settings, Station& station, Receiver& receiver, std::atomic<bool>& input_stop,
                         Clock& clock, AudioSink& sink, Rig* rig,
                         std::function<void(const JsonObject&, bool passing)> emit)
    : settings_(std::move(settings)),
      station_(&station),
      receiver_(&receiver),
      input_stop_(&input_stop),
      clock_(&clock),
      sink_(&sink),
      rig_(rig),
      emit_(std::move(emit)),
      source_(std::make_unique<Source>(*this)),
      transmitter_(
          [&] {
              // Works on a copy, so settings_ keeps the caller's values; count and ask_ahead are
              // overridden whatever the caller set. The lambda reads settings_, which must
              // therefore stay declared before transmitter_ in the class.
              TransmitterSettings tx = settings_.transmitter;
              tx.count = 0;
              tx.ask_ahead = ASK_AHEAD;
              return tx;
          }(),
          clock, sink, rig, [this](const TxEvent& event) { on_tx_event(event); })
{
}

// Defaulted here and not in the header, because the unique_ptr to Source needs the complete type
// to delete it.
LiveStation::~LiveStation() = default;

// The callback runs with emit_mutex_ held, so events from different threads never overlap in it.
// It must not call back into anything that emits, such as command(): the mutex is not recursive
// and the thread would wait for itself.
void LiveStation::say(const JsonObject& event, bool passing)
{
    const std::lock_guard lock(emit_mutex_);
    emit_(event, passing);
}

// The lock is taken anew for each event, so another thread's event can land between two of these.
void LiveStation::say(const std::vector<JsonObject>& events)
{
    for (const JsonObject& event : events) say(event);
}

// The first cause wins, and its error text stays with it. After a quit, for instance, the
// receiving thread still reports EndOfInput when run() ends the input, and that later call changes
// nothing.
void LiveStation::end(LiveEnd why, std::string error)
{
    {
        const std::lock_guard lock(end_mutex_);
        if (end_) return;
        end_ = why;
        error_ = std::move(error);
    }
    end_wake_.notify_all();
}

void LiveStation::stop()
{
    end(LiveEnd::Stopped);
}

// The station decides under its lock, and the reaction is carried out after the lock is released,
// so a slow callback does not hold up the other threads' use of the station.
void LiveStation::command(std::string_view line)
{
    Reaction reaction;
    {
        const std::lock_guard lock(station_mutex_);
        reaction = station_->command(line, clock_->now());
    }
    say(reaction.events);
    // A quit also carries stop_transmission, but only end() is called for it: run() stops the
    // transmitter once end_ is set. Stopping it here first could let transmit() take the stop for
    // a halt and start over.
    if (reaction.quit) {
        end(LiveEnd::Quit);
    } else if (reaction.stop_transmission) {
        transmitter_.stop();
    }
}

// Reached through Source when the transmitter asks for a slot's message. Returning nullopt leaves
// the slot without one, either because the station has nothing to send or because its text cannot
// be packed for the mode, which is reported as an error.
std::optional<TxMessage> LiveStation::message_for(UtcMicros slot)
{
    std::vector<JsonObject> events;
    std::optional<Outgoing> out;
    {
        const std::lock_guard lock(station_mutex_);
        out = station_->message_for(slot, clock_->now(), events);
        // Kept for the Scheduled event, which reports the audio frequency from here. It is written
        // under the same lock that on_tx_event() reads it with.
        if (out) slot_hz_ = out->hz;
    }
    say(events);
    if (!out) return std::nullopt;
    TxMessage message;
    if (prepare_message(*settings_.transmitter.schedule.mode, out->text, message) != PackResult::Packed) {
        say(JsonObject{{"event", "error"}, {"message", json_bytes(cannot_pack(out->text))}});
        return std::nullopt;
    }
    message.frequency = out->hz;
    return message;
}

// Turns the transmitter's events into JSON ones. It takes station_mutex_ for the Scheduled event,
// so the transmitter must not be made to raise events by a caller that holds that lock.
void LiveStation::on_tx_event(const TxEvent& event)
{
    const Mode& mode = *settings_.transmitter.schedule.mode;
    switch (event.kind) {
    case TxEventKind::Scheduled: {
        SlotStart start{event.slot, event.first_symbol};
        float hz = 0.0f;
        {
            const std::lock_guard lock(station_mutex_);
            hz = slot_hz_;
        }
        say(JsonObject{{"event", "tx"},
                       {"message", json_bytes(event.message)},
                       {"slot", iso_time(event.slot)},
                       {"start", iso_time(start.play_time(mode))},
                       {"hz", json_number(hz)},
                       {"first_symbol", event.first_symbol}});
        break;
    }
    case TxEventKind::Late:
        // Lateness is reported in seconds: 250,000 µs goes out as 0.25.
        say(JsonObject{{"event", "tx-late"}, {"slot", iso_time(event.slot)},
                       {"late", json_number(static_cast<double>(event.late) / MICROS_PER_SECOND)}});
        break;
    case TxEventKind::PttOn: say(JsonObject{{"event", "ptt"}, {"on", true}}); break;
    case TxEventKind::PttOff: say(JsonObject{{"event", "ptt"}, {"on", false}}); break;
    case TxEventKind::Stalled:
        say(JsonObject{{"event", "error"}, {"message", "the audio output stopped moving; PTT released"}});
        break;
    case TxEventKind::KeyedTooLong:
        say(JsonObject{{"event", "error"}, {"message", "keyed for longer than a period; PTT released"}});
        break;
    case TxEventKind::ReleaseRefused:
        say(JsonObject{{"event", "error"},
                       {"message", "THE RADIO REFUSES TO RELEASE PTT: it may still be transmitting; release it by hand"}});
        break;
    default: break;
    }
}

// The callback of the decode queue. The audio, the heard calls and the decodes are all handled
// under one hold of the lock, so no command or slot request sees the station halfway through a
// period.
void LiveStation::deliver(const CutPeriod& period, const DecodeResult& decodes)
{
    std::vector<JsonObject> events;
    std::vector<Spot> spots;
    {
        const std::lock_guard lock(station_mutex_);
        station_->listen(period);
        const std::vector<ShownDecode> shown = show_period(period.start, decodes, heard_);
        events = station_->hear(period.start, period.partial(), decodes.cut_short, shown);
        // Spots need both a reporter and a known dial. They are only gathered here; the reporter
        // is called after the lock is released, so its work does not delay the next slot's
        // message.
        if (settings_.reporter != nullptr && settings_.dial) {
            const Mode& mode = *settings_.transmitter.schedule.mode;
            for (const ShownDecode& s : shown) {
                if (std::optional<Spot> spot = spot_of(period.start, *settings_.dial, mode, s.decode, s.text.data())) {
                    spots.push_back(std::move(*spot));
                }
            }
        }
    }
    say(events);
    std::string refused;
    if (!spots.empty() && !settings_.reporter->hear(spots, refused)) {
        say(JsonObject{{"event", "error"}, {"message", json_bytes("the spot store refused a period's spots: " + refused)}});
    }
}

void LiveStation::receive()
{
    const Mode& mode = *settings_.transmitter.schedule.mode;
    try {
        PeriodQueue queue(mode, settings_.decode, settings_.jobs,
                          [this](const CutPeriod& period, const DecodeResult& decodes) { deliver(period, decodes); });
        // The options are taken from the station for each period, so the calls the decoder looks
        // for follow the contact under way.
        queue.set_options([this](const CutPeriod&) {
            const std::lock_guard lock(station_mutex_);
            return station_->decode_options(settings_.decode);
        });
        // Each period's decode ends in time for the next slot's message.
        const std::int64_t length = period_length_micros(mode);
        const std::int64_t lead = settings_.transmitter.ptt_lead;
        // The budget is the time left until the next slot's message is asked for, less the answer
        // margin. For FT8 with a ptt_lead of 100,000 µs the limit is 15 + 0.5 - 0.1 - 0.3 - 0.1 =
        // 15.0 s after the period's start, so a decode begun at 13.4 s gets 1.6 s. When the limit
        // is near or past, MIN_LIVE_BUDGET is the floor.
        queue.set_budget([this, length, lead](const CutPeriod& period) {
            const UtcMicros ask = period.start + length + static_cast<std::int64_t>(NOMINAL_START * MICROS_PER_SECOND) -
                                  lead - ASK_AHEAD - ANSWER_MARGIN;
            return std::max(MIN_LIVE_BUDGET, static_cast<double>(ask - clock_->now()) / MICROS_PER_SECOND);
        });
        std::vector<CutPeriod> done;
        std::optional<Waterfall> waterfall;
        if (settings_.page) waterfall.emplace(settings_.decode.low, settings_.decode.high);
        std::vector<JsonObject> rows;
        bool more = true;
        while (more) {
            more = receiver_->read(done);
            if (waterfall && more) {
                waterfall->push(receiver_->block(), clock_->now(), rows);
                for (const JsonObject& row : rows) say(row, true);
                rows.clear();
            }
            // The last read can leave a period unfinished; finish() adds to done before the loop
            // below, so what it yields is still submitted in this final pass.
            if (!more) receiver_->finish(done);
            for (CutPeriod& period : done) {
                bool ours = false;
                {
                    const std::lock_guard lock(station_mutex_);
                    ours = station_->transmitted_in(period.start);
                }
                if (!ours) queue.submit(std::move(period));
            }
            done.clear();
            if (settings_.reporter != nullptr) settings_.reporter->poll();
        }
        queue.drain();
    } catch (const std::exception& error) {
        end(LiveEnd::InputFailed, std::string("cannot go on decoding: ") + error.what());
        return;
    }
    // read() returns false both for a failed input and for one that simply ended; problem() tells
    // the two apart.
    if (receiver_->problem().problem != audio::AudioProblem::None) {
        end(LiveEnd::InputFailed, receiver_->problem().message);
    } else {
        end(LiveEnd::EndOfInput);
    }
}

void LiveStation::transmit()
{
    for (;;) {
        const TxResult result = transmitter_.run(*source_);
        {
            const std::lock_guard lock(end_mutex_);
            // Looked at before the result, because a Stopped that follows end() means leave, while
            // one without it means a halt and the loop goes on.
            if (end_) return;
        }
        switch (result) {
        case TxResult::Stopped:
            // A halt or the watchdog cut the transmission (every other stop
            // comes through end() first, and was seen above): on the air
            // again for the next command.
            continue;
        case TxResult::Done: continue;
        case TxResult::SinkFailed: end(LiveEnd::SinkFailed, sink_->error()); return;
        case TxResult::Stalled:
        case TxResult::KeyedTooLong: end(LiveEnd::Stalled); return;
        case TxResult::RigFailed: end(LiveEnd::RigFailed, rig_ != nullptr ? rig_->error() : std::string()); return;
        case TxResult::BadSettings: end(LiveEnd::BadSettings); return;
        }
    }
}

LiveEnd LiveStation::run()
{
    {
        const std::lock_guard lock(station_mutex_);
        // Said before the threads start, so the station's description comes ahead of their events.
        say(station_->describe());
    }
    std::thread receiving([this] { receive(); });
    std::thread transmitting([this] { transmit(); });
    std::unique_lock lock(end_mutex_);
    while (!end_) {
        // The wait ends early when end() notifies, so a quit need not sit out the tick.
        end_wake_.wait_for(lock, std::chrono::microseconds(settings_.tick));
        if (end_) break;
        // Released while the station ticks and the events go out, so that other threads, or the
        // callback itself, can call stop() meanwhile. A notification missed in that time is caught
        // by the loop's condition, tested with the lock held again.
        lock.unlock();
        Reaction reaction;
        std::optional<JsonObject> clock;
        {
            const std::lock_guard station(station_mutex_);
            const UtcMicros now = clock_->now();
            reaction = station_->tick(now);
            // Ticks come more often than the clock event, so the whole second is compared:
            // 12,950,000 µs and 13,050,000 µs are seconds 12 and 13 and give an event, while
            // 13,150,000 µs gives none.
            if (settings_.page && now / MICROS_PER_SECOND != last_clock_) {
                last_clock_ = now / MICROS_PER_SECOND;
                clock = JsonObject{{"event", "clock"}, {"time", iso_time(now)},
                                   {"watchdog_left", json_number(station_->watchdog_left(now) / 1e6)}};
            }
        }
        say(reaction.events);
        if (clock) say(*clock, true);
        if (reaction.stop_transmission) transmitter_.stop();
        lock.lock();
    }
    const LiveEnd why = *end_;
    // Both threads take end_mutex_ on their way out, so joining them with it held would never
    // finish.
    lock.unlock();
    // PTT first, then the input.
    transmitter_.stop();
    transmitting.join();
    *input_stop_ = true;
    // The receiving thread still uses the station, the queue and the callback until this join, so
    // run() must not return before it.
    receiving.join();
    return why;
}

}  // namespace skedtone
