// The clock that tells the time on the UTC grid, for whatever keeps to it:
// the transmitter's slots, a live receiver's periods, the skimmer's, the
// spot reporter's timer. Programs pass the wall clock; tests pass a clock of
// their own, so that a schedule of minutes runs in no time.
#pragma once

#include "periods.hpp"

namespace skedtone {

class Clock {
public:
    virtual ~Clock() = default;
    // The time now, on the UTC grid.
    virtual UtcMicros now() = 0;
    // Returns at `time` or soon after; at once for a time already past.
    virtual void sleep_until(UtcMicros time) = 0;
};

// CLOCK_REALTIME, as the UTC grid is kept: sleeps are absolute, so that a
// clock stepped by NTP wakes the sleeper at the new time, not the old one.
class WallClock final : public Clock {
public:
    UtcMicros now() override;
    void sleep_until(UtcMicros time) override;
};

// The process's wall clock: it has no state, so every user may share it.
WallClock& wall_clock();

}  // namespace skedtone
