/*
 * Formats one decode as a log line of whatever length its message needs, running the same format
 * twice, first to measure and then to write.
 */
#include "receiver/decode_line.hpp"

#include "display/display.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace skedtone {

std::string decode_line(UtcMicros period, const Decode& d, const char* text, const Mode& mode)
{
    const std::array<char, 7> time = log_time(period);
    const auto format = [&](char* out, std::size_t size) {
        return std::snprintf(out, size, "%s %3ld %4.1f %4ld %c %s%s", time.data(), std::lround(d.snr),
                             shown_value(d.dt, 1), std::lround(d.frequency), mode.log_mark, text,
                             d.a_priori ? " (a priori)" : "");
    };
    std::string line(static_cast<std::size_t>(format(nullptr, 0)), '\0');
    // The size counts the terminator, which lands on the string's own closing zero.
    format(line.data(), line.size() + 1);
    return line;
}

}  // namespace skedtone
