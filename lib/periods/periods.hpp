// Receive periods on the UTC grid, and cutting a stream of audio into them.
//
// Stations transmit in periods that start on the minute and every period
// length after it (FT8 every 15 s, FT4 every 7.5 s). A receiver places its
// samples on that grid by the time of the first one and cuts the stream into
// whole periods, each decoded on its own. Times are microseconds since
// 1970-01-01 00:00:00 UTC, leap seconds not counted, as in Unix time.
#pragma once

#include "../mode/mode.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

using UtcMicros = std::int64_t;
inline constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;

// The time now on the UTC grid: the system's real-time clock.
UtcMicros utc_now();

// The mode's receive period in microseconds.
std::int64_t period_length_micros(const Mode& mode);

// The start of the period of `mode` that holds `time`.
UtcMicros period_start_of(const Mode& mode, UtcMicros time);

// `time` as receivers log a period: "HHMMSS", the seconds truncated.
std::array<char, 7> log_time(UtcMicros time);

// `time` in ISO 8601 UTC to the tenth of a second: "2026-12-16T17:30:07.5Z"
// (the tenth left out when it is 0).
std::string iso_time(UtcMicros time);

// A time as a user gives it: ISO 8601 in UTC ("2026-12-16T17:30:07.5Z",
// "2026-12-16T17:30:07Z", "2026-12-16 17:30:07", the Z optional), or
// "HHMMSS[.s]" on the day that `today` falls in. Nothing for anything else,
// out-of-range fields included.
std::optional<UtcMicros> parse_utc_time(std::string_view text, UtcMicros today);

// Microseconds since 1970 of a calendar date and time in UTC; nothing for a
// date that does not exist or a field out of range.
std::optional<UtcMicros> utc_of(int year, int month, int day, int hour, int minute, double second);

// One receive period cut from a stream, at RECEIVE_RATE.
struct CutPeriod {
    UtcMicros start = 0;         // on the grid
    std::vector<float> samples;  // the whole period; silence where the stream had no audio
    std::size_t covered = 0;     // samples that came from the stream
    // The samples a cutter keeps of the period from its start: all of them
    // (0 says so too), or up to an early hand-out.
    std::size_t kept = 0;
    bool partial() const { return covered < (kept > 0 ? kept : samples.size()); }
};

// Cuts samples at RECEIVE_RATE into the periods of a mode. Each period is
// handed out as soon as its last sample is in, or when the stream moves past
// it; a period the stream covers only in part (its first, its last, one
// across a gap) is handed out with silence for the rest. Periods the stream
// does not touch are never handed out.
class PeriodCutter {
public:
    // `first_sample` is the time of the first sample to come. With
    // `hand_out_after` (µs, more than 0), each period is handed out as soon
    // as that much of it is in, and the rest of it is not kept (silence):
    // a station decodes a period once its transmissions can have ended,
    // before the period does.
    PeriodCutter(const Mode& mode, UtcMicros first_sample, std::int64_t hand_out_after = 0);

    // The samples that follow the last ones; completed periods are added to
    // `done`.
    void push(std::span<const float> samples, std::vector<CutPeriod>& done);

    // The next samples belong at `time`, later than they would follow: the
    // stream stalled and lost what lies between, which stays silence. A time
    // not past the next sample's changes nothing: a stream is never moved
    // into its own past.
    void skip_to(UtcMicros time, std::vector<CutPeriod>& done);

    // The end of the stream: the period in progress, if the stream reached it.
    void finish(std::vector<CutPeriod>& done);

    // When the next sample belongs.
    UtcMicros next_time() const;

private:
    void start_period(std::int64_t index);
    void hand_out(std::vector<CutPeriod>& done);

    const Mode* mode_;
    std::int64_t period_ticks_;   // samples per period
    std::int64_t cut_ticks_;      // samples kept of each, from its start
    std::int64_t next_tick_;      // the next sample's time in samples since 1970
    std::int64_t current_ = 0;    // index of the period being filled
    bool filling_ = false;
    CutPeriod period_;
};

// The duration of `count` samples at RECEIVE_RATE, in microseconds.
constexpr std::int64_t micros_of_samples(std::size_t count)
{
    return static_cast<std::int64_t>(count) * MICROS_PER_SECOND / RECEIVE_RATE;
}

// A live stream placed by the clock. The first block's last sample is taken
// as recorded when the block arrived; later blocks follow it. A block that
// comes more than `tolerance` later than it would follow is either a late
// delivery (the audio was held back, as by a network SDR stream or a busy
// reader, and the rest follows faster than the clock) or a gap (audio was
// lost, and the rest keeps the clock's pace from there). The cutter holds
// such blocks back until it can tell: the stream catches up within
// `settle` and is kept as it follows, or it keeps running that late and the
// blocks are placed where the clock says, after a gap of silence. (The end
// of the stream while it cannot tell is a gap.) Samples that come faster
// than the clock (a buffer emptied at once) are taken as they follow.
class LiveCutter {
public:
    // A stream whose lateness falls by this much within `settle` is taken
    // as catching up: more than the jitter of a reader's wake-ups.
    static constexpr std::int64_t CATCHING_UP = 50'000;

    // `hand_out_after` as PeriodCutter takes it.
    explicit LiveCutter(const Mode& mode, std::int64_t tolerance = MICROS_PER_SECOND,
                        std::int64_t settle = MICROS_PER_SECOND, std::int64_t hand_out_after = 0);

    // A block that arrived at `now`.
    void push(std::span<const float> samples, UtcMicros now, std::vector<CutPeriod>& done);
    void finish(std::vector<CutPeriod>& done);

private:
    // The blocks held back, placed as they follow, or after a gap of `gap`.
    void place_held(std::int64_t gap, std::vector<CutPeriod>& done);

    const Mode* mode_;
    std::int64_t tolerance_;
    std::int64_t settle_;
    std::int64_t hand_out_after_;
    std::optional<PeriodCutter> cutter_;
    // While the stream runs late: the blocks held back, since when, how late
    // it was then, and the least it has been since.
    std::vector<float> held_;
    std::optional<UtcMicros> late_since_;
    std::int64_t started_late_ = 0;
    std::int64_t least_late_ = 0;
};

}  // namespace skedtone
