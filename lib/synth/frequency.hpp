// The audio frequency of tone 0: how a text gives it, and the range that
// skedtone and the library's checked entry points accept.
#pragma once

namespace skedtone {

inline constexpr float MIN_FREQUENCY = 200.0f;
inline constexpr float MAX_FREQUENCY = 2500.0f;

// Reads FREQ_HZ the way atof does in the C locale (leading white space
// skipped, the longest number taken, trailing text ignored, 0 when there is
// none; hexadecimal, infinity and NaN forms included) and rounds it to single
// precision, the precision in which every later use sees it. The process's
// locale does not matter.
float read_frequency(const char* text);

// 200 <= f <= 2500 Hz, both inclusive; false for NaN.
bool frequency_in_range(float frequency);

}  // namespace skedtone
