#include "transmit/transmitter.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace skedtone {

namespace {

// Between transmissions, more than a second before the key goes down, up to
// 300 ms of silence are kept queued, written a tenth of a second at a time.
constexpr std::int64_t IDLE_LEAD = MICROS_PER_SECOND;
constexpr std::int64_t IDLE_QUEUE = 300'000;
// A player started beside the transmitter (skedtone-tx | aplay) takes tens
// of milliseconds to open its device and begin to read; until it does, what
// waits in the pipe is not yet being played. The first transmission is
// placed no sooner than this after the start, so that a late start is not
// later still by the player's own start.
constexpr std::int64_t PLAYER_START = 250'000;
// The shortest sleep while waiting for room: a loop that wakes for a few
// frames at a time costs more than it keeps.
constexpr std::int64_t MIN_SLEEP = 200;

std::int64_t frames_of(std::int64_t micros, int rate)
{
    return micros * rate / MICROS_PER_SECOND;
}

std::int64_t micros_of(std::int64_t frames, int rate)
{
    return frames * MICROS_PER_SECOND / rate;
}

TxEvent event(TxEventKind kind, UtcMicros at, int transmission, const SlotStart& start = {},
              const std::string& message = {})
{
    TxEvent made;
    made.kind = kind;
    made.at = at;
    made.transmission = transmission;
    made.slot = start.slot;
    made.first_symbol = start.first_symbol;
    made.message = message;
    return made;
}

}  // namespace

Transmitter::Transmitter(TransmitterSettings settings, Clock& clock, AudioSink& sink, Rig* rig,
                         std::function<void(const TxEvent&)> on_event)
    : settings_(std::move(settings)), clock_(&clock), sink_(&sink), rig_(rig), on_event_(std::move(on_event))
{
    if (settings_.max_keyed <= 0) settings_.max_keyed = period_length_micros(*settings_.schedule.mode);
    // Writes of a hundredth of a second, or less where the sink holds
    // little (a pipe at an SDR's rate): the loop looks at the clock, and the
    // key's times, between any two of them.
    const std::int64_t capacity = sink_->capacity_frames();
    chunk_frames_ = std::max<std::int64_t>(1, std::min<std::int64_t>(sink_->rate() / 100, capacity / 4));
    // Never less than two chunks, nor more than the sink holds; the idle
    // queue never less than the queue (std::clamp would need lo <= hi).
    queue_frames_ = std::max(2 * chunk_frames_, std::min(frames_of(settings_.queue, sink_->rate()), capacity - chunk_frames_));
    idle_chunk_frames_ = std::max<std::int64_t>(chunk_frames_, std::min<std::int64_t>(sink_->rate() / 10, capacity / 4));
    idle_queue_frames_ = std::max(queue_frames_, std::min(frames_of(IDLE_QUEUE, sink_->rate()), capacity - idle_chunk_frames_));
    silence_.assign(static_cast<std::size_t>(chunk_frames_) * sink_->frame_bytes(), 0);
}

Transmitter::~Transmitter()
{
    release(current_);
}

void Transmitter::emit(TxEvent event)
{
    if (!on_event_) return;
    const std::lock_guard lock(event_mutex_);
    on_event_(event);
}

std::int64_t Transmitter::delay_micros()
{
    return micros_of(sink_->pending_frames(), sink_->rate()) + settings_.latency;
}

UtcMicros Transmitter::earliest_start()
{
    return clock_->now() + std::max(settings_.ptt_lead, delay_micros());
}

void Transmitter::progress()
{
    const std::lock_guard lock(key_mutex_);
    last_progress_ = clock_->now();
}

TxResult Transmitter::interrupted() const
{
    return verdict_.load();
}

bool Transmitter::key(int index)
{
    {
        const std::lock_guard lock(key_mutex_);
        if (keyed_ || verdict_.load() != TxResult::Done) return verdict_.load() == TxResult::Done;
        if (rig_ != nullptr && rig_->set_ptt(true) != RigResult::Ok) {
            rig_->set_ptt(false);
            verdict_ = TxResult::RigFailed;
            return false;
        }
        keyed_ = true;
        keyed_since_ = clock_->now();
        last_progress_ = keyed_since_;
    }
    emit(event(TxEventKind::PttOn, clock_->now(), index));
    return true;
}

void Transmitter::release(int index)
{
    bool refused = false;
    {
        const std::lock_guard lock(key_mutex_);
        if (!keyed_) return;
        // A rig that says no is asked once more. One that still refuses
        // leaves the key marked down, so that every later way out (the
        // watchdog's next look, the end of run(), the destructor) tries
        // again, and the schedule ends here.
        refused = rig_ != nullptr && rig_->set_ptt(false) != RigResult::Ok && rig_->set_ptt(false) != RigResult::Ok;
        if (refused) {
            TxResult expected = TxResult::Done;
            verdict_.compare_exchange_strong(expected, TxResult::RigFailed);
        } else {
            keyed_ = false;
        }
    }
    const UtcMicros now = clock_->now();
    if (refused) {
        if (!release_refused_.exchange(true)) emit(event(TxEventKind::ReleaseRefused, now, index));
        return;
    }
    emit(event(TxEventKind::PttOff, now, index));
}

void Transmitter::stop()
{
    {
        // Under the key's lock, so that a run starting now either sees the
        // stop as pending or has already made the sink take writes again.
        const std::lock_guard lock(key_mutex_);
        if (running_) {
            TxResult expected = TxResult::Done;
            verdict_.compare_exchange_strong(expected, TxResult::Stopped);
        } else {
            stop_pending_ = true;
        }
        sink_->cancel();
    }
    emit(event(TxEventKind::Stopped, clock_->now(), current_));
    release(current_);
    watchdog_wake_.notify_all();
}

void Transmitter::watchdog()
{
    std::unique_lock lock(watchdog_mutex_);
    while (!watchdog_quit_) {
        watchdog_wake_.wait_for(lock, std::chrono::microseconds(settings_.watchdog_poll));
        if (watchdog_quit_) break;
        TxEventKind why = TxEventKind::PttOff;
        UtcMicros now = 0;
        {
            const std::lock_guard key_lock(key_mutex_);
            if (!keyed_) continue;
            now = clock_->now();
            if (release_refused_) {
                // The radio refused a release: asked again once a second.
                if (now < retry_release_at_) continue;
                retry_release_at_ = now + MICROS_PER_SECOND;
            } else if (now - keyed_since_ > settings_.max_keyed) {
                why = TxEventKind::KeyedTooLong;
            } else if (now - last_progress_ > settings_.stall_limit) {
                why = TxEventKind::Stalled;
            } else {
                continue;
            }
            if (why != TxEventKind::PttOff) {
                TxResult expected = TxResult::Done;
                if (!verdict_.compare_exchange_strong(expected, why == TxEventKind::Stalled ? TxResult::Stalled
                                                                                            : TxResult::KeyedTooLong)) {
                    why = TxEventKind::PttOff;
                }
            }
        }
        // The reason is told before the key goes: the cancelled write makes
        // run() release too, and whichever of us gets there first, the
        // reason is on record ahead of the PttOff.
        if (why != TxEventKind::PttOff) emit(event(why, now, current_));
        // A write that waits on a device that takes nothing returns now.
        sink_->cancel();
        release(current_);
    }
}

bool Transmitter::feed_silence(std::int64_t frames)
{
    while (frames > 0) {
        const std::int64_t n = std::min(frames, chunk_frames_);
        if (!sink_->write(std::span(silence_).first(static_cast<std::size_t>(n) * sink_->frame_bytes()))) return false;
        progress();
        frames -= n;
    }
    return true;
}

TxResult Transmitter::keep_up(UtcMicros now, UtcMicros key_at, int index)
{
    if (interrupted() != TxResult::Done) return interrupted();
    if (now >= key_at && !key(index)) return interrupted();
    return TxResult::Done;
}

bool Transmitter::room_for(std::int64_t frames, std::int64_t queue, UtcMicros now, UtcMicros wake_by)
{
    const std::int64_t room = queue - sink_->pending_frames();
    if (room >= frames) return true;
    const UtcMicros refill = now + std::max<std::int64_t>(micros_of(frames - room, sink_->rate()), MIN_SLEEP);
    clock_->sleep_until(std::min(refill, wake_by));
    return false;
}

UtcMicros Transmitter::wake_by(UtcMicros key_at) const
{
    return keyed_ ? std::numeric_limits<UtcMicros>::max() : key_at;
}

// Keeps the stream fed with silence until `until` on the clock: the sink
// never runs dry between transmissions, and the key's times are kept to
// within one chunk.
TxResult Transmitter::wait_until_played(UtcMicros until)
{
    for (;;) {
        if (interrupted() != TxResult::Done) return interrupted();
        const UtcMicros now = clock_->now();
        if (now >= until) return TxResult::Done;
        if (room_for(chunk_frames_, queue_frames_, now, until) && !feed_silence(chunk_frames_)) {
            return TxResult::SinkFailed;
        }
    }
}

TxResult Transmitter::transmit(const TxMessage& message, int index, const SlotStart& start)
{
    const Mode& mode = *settings_.schedule.mode;
    const auto tones = std::span(message.tones).first(static_cast<std::size_t>(mode.tone_count));
    OutputSettings output = settings_.output;
    if (message.frequency) output.frequency = *message.frequency;
    if (renderer_.start(mode, tones, output, start.first_symbol) != GfskResult::Ok) {
        return TxResult::BadSettings;
    }
    block_.resize(renderer_.block_bytes());
    emit(event(TxEventKind::Scheduled, clock_->now(), index, start, message.text));

    const std::size_t bytes_per_frame = sink_->frame_bytes();
    const UtcMicros heard_at = start.play_time(mode);
    const UtcMicros key_at = heard_at - settings_.ptt_lead;

    // Silence until the stream reaches the frame that is heard at
    // `heard_at`, PTT keyed on the way: a whole chunk at a time, or the last
    // piece before the frame. While the key is far off, a longer queue in
    // bigger chunks: the loop then wakes a few times a second, not a hundred.
    for (;;) {
        const UtcMicros now = clock_->now();
        if (const TxResult kept = keep_up(now, key_at, index); kept != TxResult::Done) return kept;
        const std::int64_t gap = frames_of(heard_at - now - settings_.latency, sink_->rate()) - sink_->pending_frames();
        if (gap <= 0) break;
        const bool idle = !keyed_ && now + IDLE_LEAD < key_at;
        const std::int64_t n = std::min(gap, idle ? idle_chunk_frames_ : chunk_frames_);
        if (!room_for(n, idle ? idle_queue_frames_ : queue_frames_, now, wake_by(key_at))) continue;
        if (!feed_silence(n)) return TxResult::SinkFailed;
        if (n == gap) break;
    }

    const UtcMicros first_heard = clock_->now() + delay_micros();
    TxEvent first = event(TxEventKind::FirstFrame, clock_->now(), index, start, message.text);
    first.heard = first_heard;
    emit(first);
    if (first_heard - heard_at > settings_.late_report) {
        TxEvent late = event(TxEventKind::Late, clock_->now(), index, start, message.text);
        late.late = first_heard - heard_at;
        emit(late);
    }

    // The transmission, a symbol rendered at a time and written a chunk at
    // a time, never more queued than the queue.
    for (std::size_t size = renderer_.render(block_); size > 0; size = renderer_.render(block_)) {
        for (std::size_t offset = 0; offset < size;) {
            const UtcMicros now = clock_->now();
            if (const TxResult kept = keep_up(now, key_at, index); kept != TxResult::Done) return kept;
            const std::size_t n = std::min(size - offset, static_cast<std::size_t>(chunk_frames_) * bytes_per_frame);
            const auto frames = static_cast<std::int64_t>(n / bytes_per_frame);
            if (!room_for(frames, queue_frames_, now, wake_by(key_at))) continue;
            if (!sink_->write(std::span(block_).subspan(offset, n))) return TxResult::SinkFailed;
            progress();
            offset += n;
        }
    }
    if (!key(index)) return interrupted();

    const UtcMicros last_heard = clock_->now() + delay_micros();
    TxEvent last = event(TxEventKind::LastFrame, clock_->now(), index, start, message.text);
    last.heard = last_heard;
    emit(last);
    const TxResult waited = wait_until_played(last_heard + settings_.ptt_tail);
    if (waited != TxResult::Done) return waited;
    release(index);
    return TxResult::Done;
}

TxResult Transmitter::run(const std::vector<TxMessage>& messages)
{
    if (messages.empty()) return TxResult::BadSettings;
    ListSource list(messages);
    return run(list);
}

TxResult Transmitter::run(MessageSource& source)
{
    if (settings_.output.rate != sink_->rate()) return TxResult::BadSettings;
    // A rig that will not take a PTT command refuses it before anything is
    // keyed, not halfway into a transmission.
    if (rig_ != nullptr && rig_->set_ptt(false) != RigResult::Ok) return TxResult::RigFailed;

    // Nothing of the last run carries over: its verdict, a refused release
    // it told, the watchdog's quit and the sink's cancel.
    {
        const std::lock_guard lock(key_mutex_);
        if (stop_pending_) {
            stop_pending_ = false;
            return TxResult::Stopped;
        }
        verdict_ = TxResult::Done;
        // The radio has just let go, whatever a refused release left marked.
        keyed_ = false;
        release_refused_ = false;
        retry_release_at_ = 0;
        sink_->resume();
        running_ = true;
    }
    {
        const std::lock_guard lock(watchdog_mutex_);
        watchdog_quit_ = false;
    }
    std::thread guard([this] { watchdog(); });
    TxResult result = TxResult::Done;
    UtcMicros previous = 0;
    bool first = true;
    for (int n = 0; settings_.count == 0 || n < settings_.count;) {
        if (interrupted() != TxResult::Done) break;
        current_ = n;
        const SlotStart start = first ? settings_.schedule.first(earliest_start() + PLAYER_START)
                                      : settings_.schedule.next(previous, earliest_start());
        first = false;
        previous = start.slot;
        if (settings_.ask_ahead > 0) {
            // Silence until the message is asked for, just before the key.
            const UtcMicros ask_at = start.play_time(*settings_.schedule.mode) - settings_.ptt_lead - settings_.ask_ahead;
            result = wait_until_played(ask_at);
            if (result != TxResult::Done) break;
        }
        const std::optional<TxMessage> message = source.message_for(start.slot, n);
        if (!message) {
            // The slot goes by in silence before the next one is asked for.
            emit(event(TxEventKind::Silent, clock_->now(), n, start));
            result = wait_until_played(start.play_time(*settings_.schedule.mode));
            if (result != TxResult::Done) break;
            continue;
        }
        result = transmit(*message, n, start);
        if (result != TxResult::Done) break;
        ++n;
    }
    release(current_);
    {
        const std::lock_guard lock(watchdog_mutex_);
        watchdog_quit_ = true;
    }
    watchdog_wake_.notify_all();
    guard.join();
    {
        const std::lock_guard lock(key_mutex_);
        running_ = false;
    }
    // A write cut short by the watchdog or stop() fails; what cut it
    // short is the answer.
    if (interrupted() != TxResult::Done) result = interrupted();
    return result;
}

}  // namespace skedtone
