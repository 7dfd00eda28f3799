// The front end's reading and range test of FREQ_HZ on arbitrary text.
//
// Checks: the value is exactly atof's, rounded to single precision; it is
// accepted exactly when 200 <= f <= 2500, so never NaN or infinite.

#include "synth/frequency.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const float frequency = skedtone::read_frequency(text.c_str());
    const float expected = static_cast<float>(std::atof(text.c_str()));
    if (!(frequency == expected || (std::isnan(frequency) && std::isnan(expected)))) std::abort();

    const bool accepted = skedtone::frequency_in_range(frequency);
    if (accepted != (frequency >= 200.0f && frequency <= 2500.0f)) std::abort();
    if (accepted && !std::isfinite(frequency)) std::abort();
    return 0;
}
