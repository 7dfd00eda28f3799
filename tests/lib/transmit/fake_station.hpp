// A station on a fake clock for the transmitter's tests: a clock that jumps
// to any time slept until, a sink whose listener plays frame k at
// t0 + k / rate (t0 when the sink is made) and keeps the whole stream, and
// Hamlib's dummy rig behind a wrapper that logs every PTT command and can be
// told to refuse them.
#pragma once

#include "rig/hamlib_rig.hpp"
#include "periods/clock.hpp"
#include "transmit/sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace skedtone::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(UtcMicros start) : now_(start) {}
    UtcMicros now() override { return now_.load(); }
    void sleep_until(UtcMicros time) override
    {
        UtcMicros current = now_.load();
        while (time > current && !now_.compare_exchange_weak(current, time)) {
        }
    }
    void advance(std::int64_t micros) { now_ += micros; }

private:
    std::atomic<UtcMicros> now_;
};

class FakeSink final : public AudioSink {
public:
    // Called before every write with its count from 0; false fails the write.
    using Hook = std::function<bool(int write)>;

    FakeSink(FakeClock& clock, int rate, std::size_t frame_bytes, std::int64_t capacity)
        : clock_(&clock), rate_(rate), frame_bytes_(frame_bytes), capacity_(capacity), t0_(clock.now())
    {
    }

    int rate() const override { return rate_; }
    std::size_t frame_bytes() const override { return frame_bytes_; }
    bool write(std::span<const std::uint8_t> bytes) override
    {
        if (cancelled_) return false;
        const int write = writes_++;
        if (hook_ && !hook_(write)) return false;
        if (cancelled_) return false;
        const std::lock_guard lock(mutex_);
        stream_.insert(stream_.end(), bytes.begin(), bytes.end());
        const auto written = static_cast<std::int64_t>(stream_.size() / frame_bytes_);
        const std::int64_t played = std::max<std::int64_t>(0, clock_->now() - t0_ - reader_delay_) * rate_ / MICROS_PER_SECOND;
        most_queued_ = std::max(most_queued_, written - std::min(played, written));
        return true;
    }
    std::int64_t pending_frames() override
    {
        const std::lock_guard lock(mutex_);
        const auto written = static_cast<std::int64_t>(stream_.size() / frame_bytes_);
        const std::int64_t played = std::max<std::int64_t>(0, clock_->now() - t0_ - reader_delay_) * rate_ / MICROS_PER_SECOND;
        if (played > written && written > 0) underran_ = true;
        return played >= written ? 0 : written - played;
    }
    std::int64_t capacity_frames() override { return capacity_; }
    std::string error() const override { return "the fake device failed"; }
    void cancel() override
    {
        cancelled_ = true;
        cancelled_signal_.notify_all();
        if (cancel_returns_after_.count() > 0) std::this_thread::sleep_for(cancel_returns_after_);
    }
    void resume() override { cancelled_ = false; }
    // A device whose cancel returns only after the write it woke: the
    // writer goes on first.
    void cancel_returns_after(std::chrono::milliseconds delay) { cancel_returns_after_ = delay; }

    void set_hook(Hook hook) { hook_ = std::move(hook); }
    // Waits (in real time, at most `limit`) until cancel() is called.
    bool wait_for_cancel(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(cancel_mutex_);
        return cancelled_signal_.wait_for(lock, limit, [this] { return cancelled_.load(); });
    }

    // A player that begins to read `micros` after the sink is made.
    void start_reading_after(std::int64_t micros) { reader_delay_ = micros; }
    UtcMicros t0() const { return t0_; }
    // When frame k is heard, and the frame heard at `time`.
    UtcMicros heard(std::int64_t frame) const { return t0_ + reader_delay_ + frame * MICROS_PER_SECOND / rate_; }
    std::int64_t frame_at(UtcMicros time) const { return (time - t0_ - reader_delay_) * rate_ / MICROS_PER_SECOND; }
    std::vector<std::uint8_t> stream() const
    {
        const std::lock_guard lock(mutex_);
        return stream_;
    }
    bool underran() const { return underran_; }
    int writes() const { return writes_; }
    // The most frames it ever held unplayed, just after a write.
    std::int64_t most_queued() const
    {
        const std::lock_guard lock(mutex_);
        return most_queued_;
    }

private:
    FakeClock* clock_;
    int rate_;
    std::size_t frame_bytes_;
    std::int64_t capacity_;
    UtcMicros t0_;
    std::int64_t reader_delay_ = 0;
    Hook hook_;
    std::atomic<int> writes_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> stream_;
    bool underran_ = false;
    std::int64_t most_queued_ = 0;
    std::atomic<bool> cancelled_{false};
    std::chrono::milliseconds cancel_returns_after_{0};
    std::mutex cancel_mutex_;
    std::condition_variable cancelled_signal_;
};

// Hamlib's dummy rig, every PTT command logged with the fake clock's time.
class LoggedDummyRig final : public Rig {
public:
    explicit LoggedDummyRig(FakeClock& clock) : clock_(&clock)
    {
        std::string error;
        opened_ = HamlibRig::open(HamlibRig::DUMMY_MODEL, "", dummy_, error);
    }

    RigResult set_dial(double hz) override { return dummy_->set_dial(hz); }
    RigResult dial(double& hz) override { return dummy_->dial(hz); }
    RigResult set_data_mode() override { return dummy_->set_data_mode(); }
    RigResult set_ptt(bool on) override
    {
        {
            const std::lock_guard lock(mutex_);
            commands_.push_back({clock_->now(), on});
        }
        if (on ? refuse_on_ : (refuse_all_ || (refuse_off_ && keyed_once_))) return RigResult::Refused;
        if (!on && keyed_once_ && releases_to_drop_ > 0) {
            --releases_to_drop_;
            return RigResult::Refused;
        }
        if (on) keyed_once_ = true;
        const RigResult result = dummy_->set_ptt(on);
        // A reply lost after the radio acted on the command: keyed, and an
        // error for an answer.
        if (on && key_but_fail_) return RigResult::Refused;
        return result;
    }
    RigResult ptt(bool& on) override { return dummy_->ptt(on); }
    std::string error() const override { return "refused by the test"; }

    bool keyed()
    {
        bool on = true;
        EXPECT_EQ(dummy_->ptt(on), RigResult::Ok);
        return on;
    }
    RigResult opened() const { return opened_; }
    void refuse_keying() { refuse_on_ = true; }
    void refuse_everything() { refuse_all_ = refuse_on_ = true; }
    // A radio that, once keyed, will not let go until told to.
    void refuse_release(bool refuse) { refuse_off_ = refuse; }
    // A radio that keys, but whose answer to "key" is an error (a reply
    // that timed out).
    void key_but_answer_an_error() { key_but_fail_ = true; }
    // The next `count` releases of a keyed radio are answered with an
    // error (a dropped CAT reply), and the key stays down.
    void drop_releases(int count) { releases_to_drop_ = count; }

    struct Command {
        UtcMicros at;
        bool on;
    };
    std::vector<Command> commands() const
    {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    FakeClock* clock_;
    std::unique_ptr<HamlibRig> dummy_;
    RigResult opened_ = RigResult::CannotOpen;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    bool refuse_on_ = false;
    bool refuse_all_ = false;
    std::atomic<bool> refuse_off_{false};
    std::atomic<bool> keyed_once_{false};
    bool key_but_fail_ = false;
    std::atomic<int> releases_to_drop_{0};
};

}  // namespace skedtone::testing
