// Where a transmitter's frames go, and how long until the next one written
// is heard: a sound card reports its delay, a pipe the bytes its reader has
// not taken yet, and anything else is taken to be read at the stream's rate
// from the first write on.
#pragma once

#include "periods/clock.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace skedtone {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual int rate() const = 0;
    virtual std::size_t frame_bytes() const = 0;
    // Writes whole frames, waiting while the device or the pipe has no room.
    // False on a failure, which error() then names.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Frames written and not yet played: the next frame written is played
    // this many frames from now.
    virtual std::int64_t pending_frames() = 0;
    // The most frames that can wait in it before a write has to wait too.
    virtual std::int64_t capacity_frames() = 0;
    virtual std::string error() const = 0;
    // Makes a write under way, and every later one, fail at once: the way
    // out of a device that has stopped taking audio. Safe from any thread.
    virtual void cancel() = 0;
    // Undoes cancel(): later writes go through again, as a transmitter's
    // next run needs.
    virtual void resume() = 0;
};

// What a reader at the stream's rate would not have taken yet: the floor
// under what a device or a pipe reports queued. A reader that reports
// nothing, or takes everything at once (ALSA's null device, cat into a
// file), so gets the stream in real time, not as fast as it can be written.
// A reader that has taken everything waits, as a sound card that runs dry
// does, and goes on from the next write: a pause earns no credit to burst.
// `slack_percent` lets a real reader run that much faster than the clock (a
// sound card's crystal is off by far less than 1%).
class ClockPacing {
public:
    ClockPacing(int rate, int slack_percent) : rate_(rate), slack_percent_(slack_percent) {}
    void wrote(std::int64_t frames, UtcMicros now)
    {
        if (pending(now) == 0) {
            origin_ = now;
            written_ = 0;
        }
        written_ += frames;
    }
    std::int64_t pending(UtcMicros now) const
    {
        if (written_ == 0) return 0;
        // Whole seconds and the rest apart: a stream of months at an SDR's
        // rate stays far inside 64 bits.
        const std::int64_t elapsed = now - origin_;
        const std::int64_t read = elapsed / MICROS_PER_SECOND * rate_ + elapsed % MICROS_PER_SECOND * rate_ / MICROS_PER_SECOND;
        const std::int64_t allowed = read + read * slack_percent_ / 100;
        return allowed >= written_ ? 0 : written_ - allowed;
    }

private:
    int rate_;
    int slack_percent_;
    std::int64_t written_ = 0;
    UtcMicros origin_ = 0;
};

// A file descriptor: a pipe (its reader paces the stream; the bytes still in
// the pipe count as queued), or a file or device that takes everything at
// once, paced on `clock` as if read at `rate` from the first write. A pipe
// is grown to hold a quarter of a second where Linux lets it (an SDR's
// rate fills 64 KiB in milliseconds), and written without blocking, so
// that cancel() is heard.
class StreamSink final : public AudioSink {
public:
    StreamSink(int fd, Clock& clock, int rate, std::size_t frame_bytes);
    ~StreamSink() override;
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    int rate() const override { return rate_; }
    std::size_t frame_bytes() const override { return frame_bytes_; }
    bool write(std::span<const std::uint8_t> bytes) override;
    std::int64_t pending_frames() override;
    std::int64_t capacity_frames() override;
    std::string error() const override { return error_; }
    void cancel() override { cancelled_ = true; }
    void resume() override { cancelled_ = false; }
    bool is_pipe() const { return pipe_; }

private:
    int fd_;
    Clock* clock_;
    int rate_;
    std::size_t frame_bytes_;
    const bool pipe_;
    std::int64_t pipe_capacity_ = 0;  // bytes
    int flags_ = -1;                  // the descriptor's flags before, where they were changed
    ClockPacing pacing_;
    std::string error_;
    std::atomic<bool> cancelled_{false};
};

// An ALSA playback device ("default", "plughw:1,0", ...) taking 16-bit mono
// audio at SAMPLE_RATE, its delay as reported and never less than
// ClockPacing's on `clock`, into `sink`. Where it cannot be had, no sink,
// and `error` says why.
enum class AlsaResult {
    Ok,
    NoAlsa,      // this build has none
    CannotOpen,  // the device cannot be opened as the sink needs
};
AlsaResult open_alsa_sink(const std::string& device, Clock& clock, std::unique_ptr<AudioSink>& sink,
                          std::string& error);

}  // namespace skedtone
