/*
 * Parses and range-checks the frequency argument in separate steps, so unusable text, read as 0,
 * is only rejected by the range test; also sizes a transmission.
 */
#include "app/frontend.hpp"

#include <cstdlib>

namespace skedtone {

float read_frequency(const char* text)
{
    return static_cast<float>(std::atof(text));
}

bool frequency_in_range(float frequency)
{
    // Written so that a NaN fails the test too.
    return frequency >= MIN_FREQUENCY && frequency <= MAX_FREQUENCY;
}

int transmission_sample_count(const Mode& mode)
{
    const float tones = static_cast<float>(mode.tone_count);
    const float seconds = tones * mode.symbol_period;
    const float samples = seconds * static_cast<float>(SAMPLE_RATE);
    // The half makes the truncating cast round to nearest: 79 tones of 0.16 s give 606720 even if
    // the product lands just below.
    const float rounded = samples + 0.5f;
    return static_cast<int>(rounded);
}

}  // namespace skedtone
