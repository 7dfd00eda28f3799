#include "app/frequency.hpp"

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

}  // namespace skedtone
