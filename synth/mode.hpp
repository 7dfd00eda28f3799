// The two modes as the synthesizer renders them, and the length of one
// transmission at the output sample rate.
#pragma once

#include "../coding/tones.hpp"

#include <cstddef>

namespace skedtone {

// Every transmission is rendered at 48000 samples per second.
inline constexpr int SAMPLE_RATE = 48000;

struct Mode {
    ModeId id;
    const char* name;
    int tone_count;
    int tone_levels;
    float symbol_period;    // seconds, the float nearest to the protocol's value
    float bandwidth_time;
    double receive_period;  // seconds: stations take turns in periods of this length
};

inline constexpr Mode FT8_MODE = {ModeId::FT8, "FT8", FT8_TONE_COUNT, 8, 0.16f, 2.0f, 15.0};
inline constexpr Mode FT4_MODE = {ModeId::FT4, "FT4", FT4_TONE_COUNT, 4, 0.048f, 1.0f, 7.5};

// A transmission nominally starts this long after its receive period begins;
// the time offset (DT) that receivers report is counted from here.
inline constexpr double NOMINAL_START = 0.5;

// The mode of an identifier; nullptr for a value that names no mode (as an
// identifier cast from a caller's integer may).
constexpr const Mode* find_mode(ModeId id)
{
    switch (id) {
    case ModeId::FT8: return &FT8_MODE;
    case ModeId::FT4: return &FT4_MODE;
    }
    return nullptr;
}

// Samples per symbol at SAMPLE_RATE: 7680 for FT8, 2304 for FT4.
int samples_per_symbol(const Mode& mode);

// The samples of one whole transmission: tones times samples per symbol,
// exactly what the renderer writes (606720 for FT8, 241920 for FT4).
int transmission_sample_count(const Mode& mode);

}  // namespace skedtone
