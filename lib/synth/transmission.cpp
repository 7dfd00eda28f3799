/*
 * Takes a transmission's length from the renderer's own symbol rounding; an unusable symbol period
 * makes it 0.
 */
#include "synth/transmission.hpp"

#include "synth/gfsk.hpp"

namespace skedtone {

int samples_per_symbol(const Mode& mode)
{
    return gfsk_samples_per_symbol(SAMPLE_RATE, mode.symbol_period);
}

int transmission_sample_count(const Mode& mode)
{
    return mode.tone_count * samples_per_symbol(mode);
}

}  // namespace skedtone
