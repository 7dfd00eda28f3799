// The front end's own rules: the frequency argument, the two modes and the
// PCM format. Shared by skedtone and the tools that read what it writes.
#pragma once

#include "coding/tones.hpp"

#include <cstdint>

namespace skedtone {

inline constexpr float MIN_FREQUENCY = 200.0f;
inline constexpr float MAX_FREQUENCY = 2500.0f;

// Reads FREQ_HZ the way atof does (leading white space skipped, the longest
// number taken, trailing text ignored, 0 when there is none; hexadecimal,
// infinity and NaN forms included) and rounds it to single precision, the
// precision in which every later use sees it.
float read_frequency(const char* text);

// 200 <= f <= 2500 Hz, both inclusive; false for NaN.
bool frequency_in_range(float frequency);

inline constexpr int SAMPLE_RATE = 48000;

struct Mode {
    const char* name;
    int tone_count;
    int tone_levels;
    float symbol_period;  // seconds, the float nearest to the protocol's value
    float bandwidth_time;
};

inline constexpr Mode FT8_MODE = {"FT8", FT8_TONE_COUNT, 8, 0.16f, 2.0f};
inline constexpr Mode FT4_MODE = {"FT4", FT4_TONE_COUNT, 4, 0.048f, 1.0f};

// The number of samples of a whole transmission, in the single-precision
// steps that fix it: tones x period x 48000 + 0.5, truncated.
int transmission_sample_count(const Mode& mode);

// Full scale is kept below 32767 so that no sample ever clips.
inline constexpr float PCM_SCALE = 32000.0f;

// One sample as 16-bit PCM: clamped to [-1, 1], scaled by 32000 and
// truncated toward zero. Inline: it runs once per sample.
inline std::int16_t to_pcm(float sample)
{
    if (sample > 1.0f) sample = 1.0f;
    if (sample < -1.0f) sample = -1.0f;
    const float scaled = sample * PCM_SCALE;
    return static_cast<std::int16_t>(scaled);
}

}  // namespace skedtone
