// The two modes and the facts every part of the toolkit shares about them:
// the frame's length and tones, the symbol timing, the receive period, when
// a transmission nominally starts, the sample rates, and how an SNR is
// counted. One table per mode, read by the coder, the synthesizer, the
// channel, the audio reader and the decoder alike.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skedtone {

enum class ModeId : std::uint8_t { FT8 = 0, FT4 = 1 };

inline constexpr int FT8_TONE_COUNT = 79;
inline constexpr int FT4_TONE_COUNT = 105;

struct Mode {
    ModeId id;
    const char* name;
    int tone_count;         // channel symbols of one frame, sync included
    int tone_levels;        // tones a symbol chooses among
    float symbol_period;    // seconds, the float nearest to the protocol's value
    float bandwidth_time;   // the Gaussian pulse's BT product
    double receive_period;  // seconds: stations take turns in periods of this length
    char log_mark;          // what marks the mode's decodes in the field's log lines
};

inline constexpr Mode FT8_MODE = {ModeId::FT8, "FT8", FT8_TONE_COUNT, 8, 0.16f, 2.0f, 15.0, '~'};
inline constexpr Mode FT4_MODE = {ModeId::FT4, "FT4", FT4_TONE_COUNT, 4, 0.048f, 1.0f, 7.5, '+'};

// The most tones a symbol of any mode chooses among: the size of arrays
// indexed by tone.
inline constexpr int MAX_TONE_LEVELS = 8;
static_assert(FT8_MODE.tone_levels <= MAX_TONE_LEVELS && FT4_MODE.tone_levels <= MAX_TONE_LEVELS);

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

// The mode a user names: "ft8" or "FT8", "ft4" or "FT4"; nullptr for
// anything else.
constexpr const Mode* find_mode(std::string_view name)
{
    if (name == "ft8" || name == "FT8") return &FT8_MODE;
    if (name == "ft4" || name == "FT4") return &FT4_MODE;
    return nullptr;
}

// Every transmission is rendered at 48000 samples per second; skedtone's raw
// PCM is at this rate.
inline constexpr int SAMPLE_RATE = 48000;

// The decoder reads 12000 samples per second: the band to 3 kHz and more,
// at a quarter of the transmitter's rate.
inline constexpr int RECEIVE_RATE = 12000;

// A transmission nominally starts this long after its receive period begins;
// the time offset (DT) that receivers report is counted from here.
inline constexpr double NOMINAL_START = 0.5;

// Signal-to-noise ratios are given as receivers report them: the power of
// the signal over the power of the noise in a bandwidth of 2500 Hz.
inline constexpr double SNR_BANDWIDTH = 2500.0;

// The samples of one receive period of `mode` at `rate`: 180000 for FT8 at
// 12000 Hz; 0 for a rate that is not positive.
inline std::size_t period_sample_count(const Mode& mode, int rate)
{
    return rate <= 0 ? 0 : static_cast<std::size_t>(std::llround(mode.receive_period * static_cast<double>(rate)));
}

}  // namespace skedtone
