// A spot: one station heard, as the spot store keeps it and the reception
// report network is told of it.
#pragma once

#include "../periods/periods.hpp"

#include <cstdint>
#include <string>

namespace skedtone {

struct Spot {
    UtcMicros time = 0;     // the receive period's start
    std::string band;       // "20m"; empty outside the amateur bands
    std::string mode;       // "FT8" or "FT4"
    std::int64_t dial = 0;  // Hz
    std::int64_t rf = 0;    // Hz: tone 0 on the air
    int snr = 0;            // dB in 2500 Hz
    double dt = 0.0;        // s
    std::string call;       // the sender, in full
    std::string locator;    // the sender's, or empty
    std::string message;    // as printed
};

}  // namespace skedtone
