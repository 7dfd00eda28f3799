#include "receiver/decode_line.hpp"

#include "display/display.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace skedtone {

std::string decode_line(UtcMicros period, const Decode& d, const char* text, const Mode& mode)
{
    const std::array<char, 7> time = log_time(period);
    const int size = std::snprintf(nullptr, 0, "%s %3ld %4.1f %4ld %c %s%s", time.data(), std::lround(d.snr),
                                   shown_value(d.dt, 1), std::lround(d.frequency), mode.log_mark, text,
                                   d.a_priori ? " (a priori)" : "");
    std::string line(static_cast<std::size_t>(size), '\0');
    std::snprintf(line.data(), line.size() + 1, "%s %3ld %4.1f %4ld %c %s%s", time.data(), std::lround(d.snr),
                  shown_value(d.dt, 1), std::lround(d.frequency), mode.log_mark, text, d.a_priori ? " (a priori)" : "");
    return line;
}

}  // namespace skedtone
