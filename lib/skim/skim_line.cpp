/*
 * Formats one decode as a log line, with the date and time taken from its period and the frequency
 * from dial and decode together.
 */
#include "skim/skim_line.hpp"

#include "display/display.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace skedtone {

std::string skim_line(UtcMicros period, const Dial& dial, const Decode& d, const char* text)
{
    const std::string date = iso_time(period).substr(0, 10);
    const std::array<char, 7> time = log_time(period);
    const auto format = [&](char* out, std::size_t size) {
        return std::snprintf(out, size, "%s %s %3ld %+4.1f %lld %c %s%s", date.c_str(), time.data(), std::lround(d.snr),
                             shown_value(d.dt, 1), static_cast<long long>(radio_frequency(dial.hz, d.frequency)),
                             dial.mode->log_mark, text, d.a_priori ? " (a priori)" : "");
    };
    // With a null buffer snprintf only returns the length; the second pass fills the string, its
    // extra byte being the string's own terminator.
    std::string line(static_cast<std::size_t>(format(nullptr, 0)), '\0');
    format(line.data(), line.size() + 1);
    return line;
}

}  // namespace skedtone
