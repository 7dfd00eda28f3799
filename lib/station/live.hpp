// A station on the air: the Station core run live, receiving from a
// Receiver on the wall clock and transmitting through a Transmitter, each
// on a thread of its own, with the operator's commands coming in from any
// thread and the events going out to one callback. Every face of a station
// (the terminal, the web page) runs one.
//
// Each period is decoded as soon as its transmissions can have ended
// (station_hand_out_after), so that the reply is ready before our slot; a
// period we transmitted in is not decoded (its audio is ours). The
// transmitter asks the station for each slot's message just before it keys.
// PTT is let go on every way out of run(): quit, the end of the input, an
// input, audio or rig fault, stop() (a signal), and the transmitter's own
// watchdog; halt and the station's watchdog cut a transmission under way.
#pragma once

#include "decoder/decoder.hpp"
#include "decoder/period_queue.hpp"
#include "display/json.hpp"
#include "message/heard_calls.hpp"
#include "receiver/receiver.hpp"
#include "rig/rig.hpp"
#include "periods/clock.hpp"
#include "spots/reporter.hpp"
#include "station/station.hpp"
#include "station/waterfall.hpp"
#include "transmit/sink.hpp"
#include "transmit/transmitter.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace skedtone {

// µs into each period at which a station decodes it: its transmissions
// ended (0.5 s and the frame) with room for a quarter of a second's DT.
std::int64_t station_hand_out_after(const Mode& mode);

struct LiveSettings {
    TransmitterSettings transmitter;  // its schedule every slot, count 0: the station picks its slots
    DecodeOptions decode;             // the band searched; the calls come from the station
    int jobs = 2;                     // periods decoded at once
    // The radio's dial for spots; with a reporter, each decode is reported.
    std::optional<RadioHz> dial;
    SpotReporter* reporter = nullptr;
    std::int64_t tick = 100'000;      // µs between the station's watchdog looks
    // The waterfall's rows and a clock event once a second (the UTC time,
    // the watchdog's time left), for a page: passing events.
    bool page = false;
};

// Why run() returned.
enum class LiveEnd {
    Quit,         // the operator's quit
    EndOfInput,   // the audio input ended
    Stopped,      // stop(): a signal
    InputFailed,  // the audio input could not be read (`error`)
    SinkFailed,   // the audio output could not be written (`error`)
    Stalled,      // the audio output stopped moving while keyed
    RigFailed,    // the radio refused PTT or its release (`error`)
    BadSettings,  // the output cannot render the mode at its rate
};

class LiveStation {
public:
    // `input_stop` is the flag the receiver's stream was opened with: run()
    // sets it to end the input. Every reference must outlive the station.
    // `emit` takes each event, and whether it is passing (the waterfall,
    // the clock: not for a log or a later reader).
    LiveStation(LiveSettings settings, Station& station, Receiver& receiver, std::atomic<bool>& input_stop,
                Clock& clock, AudioSink& sink, Rig* rig, std::function<void(const JsonObject&, bool passing)> emit);
    ~LiveStation();
    LiveStation(const LiveStation&) = delete;
    LiveStation& operator=(const LiveStation&) = delete;

    // The transmitter, for a signal watch to stop.
    Transmitter& transmitter() { return transmitter_; }

    // One line from the operator, from any thread.
    void command(std::string_view line);
    // Runs until one of LiveEnd's causes; PTT is released before it returns.
    LiveEnd run();
    // Ends run() from any thread. A signal watch calls it before it stops
    // the transmitter: a stop of the transmitter alone is a halt.
    void stop();
    // What failed, for the faults.
    const std::string& error() const { return error_; }

private:
    class Source;
    void say(const JsonObject& event, bool passing = false);
    void say(const std::vector<JsonObject>& events);
    void end(LiveEnd why, std::string error = {});
    void receive();
    void transmit();
    void deliver(const CutPeriod& period, const DecodeResult& decodes);
    void on_tx_event(const TxEvent& event);
    std::optional<TxMessage> message_for(UtcMicros slot);

    LiveSettings settings_;
    Station* station_;
    Receiver* receiver_;
    std::atomic<bool>* input_stop_;
    Clock* clock_;
    AudioSink* sink_;
    Rig* rig_;
    std::function<void(const JsonObject&, bool)> emit_;
    std::unique_ptr<Source> source_;
    Transmitter transmitter_;
    HeardCalls heard_;

    std::mutex station_mutex_;  // the station, heard_ and what goes out with a slot
    float slot_hz_ = 0.0f;      // of the message last handed to the transmitter
    std::int64_t last_clock_ = 0;  // the second of the last clock event
    std::mutex emit_mutex_;

    std::mutex end_mutex_;
    std::condition_variable end_wake_;
    std::optional<LiveEnd> end_;
    std::string error_;
};

}  // namespace skedtone
