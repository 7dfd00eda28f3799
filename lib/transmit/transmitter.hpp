// Transmissions on the slot grid through a sink and a rig: the audio (or
// IQ) stream runs without a break, silence between transmissions, and each
// transmission's first frame is placed in it so that it is heard at its
// slot's nominal start, by what the sink says is still queued ahead of the
// listener. PTT goes on a lead before that frame is heard and off a tail
// after the last one is.
//
// A transmitter left keyed is the worst fault a station can have. The key
// is let go on every way out of run(): its end, stop() from another thread
// (a signal), a sink or rig error, and the watchdog, which lets go when the
// audio stops moving for stall_limit or the key has been down for
// max_keyed, however the main loop is doing.
#pragma once

#include "coding/tones.hpp"
#include "mode/mode.hpp"
#include "rig/rig.hpp"
#include "periods/clock.hpp"
#include "slots/slots.hpp"
#include "transmit/sink.hpp"
#include "transmit/renderer.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skedtone {

struct TransmitterSettings {
    SlotSchedule schedule;
    int count = 1;                              // transmissions; 0 until stopped
    OutputSettings output;                      // its rate must be the sink's
    std::int64_t ptt_lead = 50'000;             // µs from PTT on to the first frame heard
    std::int64_t ptt_tail = 50'000;             // µs from the last frame heard to PTT off
    std::int64_t latency = 0;                   // µs a player holds audio after the sink
    std::int64_t queue = 40'000;                // µs of audio kept queued ahead
    std::int64_t stall_limit = 1'000'000;       // µs keyed with no audio taken: the watchdog lets go
    std::int64_t max_keyed = 0;                 // µs keyed at most; 0: the receive period
    std::int64_t late_report = 10'000;          // µs late before a transmission's start is reported
    std::int64_t watchdog_poll = 10'000;        // µs of real time between the watchdog's looks
    // µs before a slot's key goes down that its message is asked for, the
    // stream fed with silence until then (a station answers what it heard
    // in the period that has just ended); 0: as soon as the slot is chosen.
    std::int64_t ask_ahead = 0;
};

// One message of a schedule: its text (for what is reported) and tones.
struct TxMessage {
    std::string text;
    ToneSequence tones{};
    // What receivers read where it is not the text as typed (a call that
    // goes out hashed reads as <...>); empty otherwise.
    std::string read_as;
    // Tone 0 as OutputSettings::frequency counts it, for this message
    // alone (a station moved by its operator); empty: the output's.
    std::optional<float> frequency;
};

// What a transmitter sends, asked before each of its slots: the message
// for that slot, or nothing to leave it silent (PTT off). A station's
// sequencer is one; a list sent in turn (ListSource) another.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // The message for the slot that starts at `slot` (UTC), the
    // `transmission`-th to go out if one does.
    virtual std::optional<TxMessage> message_for(UtcMicros slot, int transmission) = 0;
};

// The messages of a list in turn, one a transmission.
class ListSource final : public MessageSource {
public:
    explicit ListSource(const std::vector<TxMessage>& messages) : messages_(&messages) {}
    std::optional<TxMessage> message_for(UtcMicros, int transmission) override
    {
        return (*messages_)[static_cast<std::size_t>(transmission) % messages_->size()];
    }

private:
    const std::vector<TxMessage>* messages_;
};

enum class TxEventKind {
    Scheduled,    // slot and first symbol chosen
    Silent,       // the source left the slot silent
    PttOn,
    FirstFrame,   // the first frame written; `heard` is when it is played
    Late,         // the first frame is heard `late` µs after its time
    LastFrame,    // the last frame written; `heard` is when it is played
    PttOff,
    Stalled,      // the watchdog let go: the audio stopped moving
    KeyedTooLong, // the watchdog let go: keyed past max_keyed
    Stopped,      // stop() was called
    ReleaseRefused,  // the rig refused to release PTT, twice: it may still be keyed
};

struct TxEvent {
    TxEventKind kind;
    UtcMicros at = 0;         // on the transmitter's clock
    int transmission = 0;     // counted from 0
    UtcMicros slot = 0;
    int first_symbol = 0;
    UtcMicros heard = 0;      // FirstFrame, LastFrame: when the frame is played
    std::int64_t late = 0;    // Late: µs
    std::string message;
};

enum class TxResult {
    Done,          // every transmission of the schedule went out
    Stopped,       // stop() ended it
    Stalled,       // the audio stopped moving while keyed
    KeyedTooLong,  // keyed past max_keyed
    SinkFailed,    // a write failed; the sink's error() says why
    RigFailed,     // the rig refused PTT, or its release (ReleaseRefused); its error() says why
    BadSettings,   // the output cannot render the mode at its rate
};

class Transmitter {
public:
    // `rig` may be null: the transmitter is keyed by its audio (VOX).
    Transmitter(TransmitterSettings settings, Clock& clock, AudioSink& sink, Rig* rig,
                std::function<void(const TxEvent&)> on_event = {});
    ~Transmitter();

    // Sends `messages` in turn, one a transmission, as the schedule says.
    // One transmitter serves a station for hours: each run starts with a
    // watchdog and a verdict of its own, whatever ended the one before.
    TxResult run(const std::vector<TxMessage>& messages);
    // Sends what `source` gives for each slot of the schedule, `count`
    // transmissions (silent slots not counted), or until stop().
    TxResult run(MessageSource& source);

    // Ends run() from any thread, PTT released at once, before it returns.
    // A stop that comes while no run is under way (a signal just before
    // the first) ends the next run before it keys.
    void stop();

private:
    TxResult transmit(const TxMessage& message, int index, const SlotStart& start);
    // What ended the run, or Done after keying PTT when `key_at` has come.
    TxResult keep_up(UtcMicros now, UtcMicros key_at, int index);
    // Whether `frames` more fit in a queue of `queue` frames now; when they
    // do not, sleeps until they would, or until `wake_by`.
    bool room_for(std::int64_t frames, std::int64_t queue, UtcMicros now, UtcMicros wake_by);
    // When a wait must end to key PTT on time: `key_at` until it is keyed.
    UtcMicros wake_by(UtcMicros key_at) const;
    TxResult wait_until_played(UtcMicros until);
    bool feed_silence(std::int64_t frames);
    std::int64_t delay_micros();
    UtcMicros earliest_start();
    bool key(int index);
    void release(int index);
    void emit(TxEvent event);
    void watchdog();
    TxResult interrupted() const;
    void progress();

    TransmitterSettings settings_;
    Clock* clock_;
    AudioSink* sink_;
    Rig* rig_;
    std::function<void(const TxEvent&)> on_event_;
    TransmissionRenderer renderer_;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint8_t> silence_;
    std::int64_t chunk_frames_;  // frames of one write
    std::int64_t queue_frames_;  // frames kept queued ahead
    std::int64_t idle_chunk_frames_;  // the same, long before a transmission
    std::int64_t idle_queue_frames_;

    std::mutex key_mutex_;  // the key, its times and the verdict
    std::atomic<bool> keyed_{false};
    UtcMicros keyed_since_ = 0;
    UtcMicros last_progress_ = 0;
    UtcMicros retry_release_at_ = 0;
    std::atomic<int> current_{0};
    std::atomic<TxResult> verdict_{TxResult::Done};  // set by the watchdog or stop()
    std::atomic<bool> release_refused_{false};
    bool running_ = false;       // a run is under way
    bool stop_pending_ = false;  // stop() came between runs
    std::mutex event_mutex_;

    std::mutex watchdog_mutex_;
    std::condition_variable watchdog_wake_;
    bool watchdog_quit_ = false;
};

}  // namespace skedtone
