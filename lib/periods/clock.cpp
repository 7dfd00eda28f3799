/*
 * Reads the real-time clock and sleeps to absolute times on it, retrying after a signal without
 * lengthening the wait.
 */
#include "periods/clock.hpp"

#include <cerrno>
#include <ctime>

namespace skedtone {

WallClock& wall_clock()
{
    static WallClock clock;
    return clock;
}

UtcMicros WallClock::now()
{
    return utc_now();
}

void WallClock::sleep_until(UtcMicros time)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(time / MICROS_PER_SECOND);
    at.tv_nsec = static_cast<long>(time % MICROS_PER_SECOND) * 1000;
    // The remainder keeps the sign of `time`, so -0.5 s becomes second -1 and 500000000 ns, as
    // timespec requires.
    if (at.tv_nsec < 0) {
        at.tv_sec -= 1;
        at.tv_nsec += 1'000'000'000L;
    }
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace skedtone
