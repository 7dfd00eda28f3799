#include "synth/frequency.hpp"

#include <locale.h>
#include <stdlib.h>

#include <limits>

namespace skedtone {

float read_frequency(const char* text)
{
    if (text == nullptr) return std::numeric_limits<float>::quiet_NaN();
    // atof follows LC_NUMERIC, and a program that links this library may
    // have switched it to a comma-decimal locale. The C locale reads the
    // number as skedtone always has, whatever the process's locale. The
    // locale object is made once and never changes.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return static_cast<float>(strtod_l(text, nullptr, c_locale));
}

bool frequency_in_range(float frequency)
{
    // Written so that a NaN fails the test too.
    return frequency >= MIN_FREQUENCY && frequency <= MAX_FREQUENCY;
}

}  // namespace skedtone
