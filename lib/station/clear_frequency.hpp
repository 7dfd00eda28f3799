// Where to transmit when the operator names no frequency: the clearest
// stretch of the passband over the last few periods heard, as an operator
// picks one by eye from the waterfall. The spectrum of each period is
// averaged over its length; a signal's band plus a guard on each side must
// fit where the power is least.
#pragma once

#include "dsp/spectrum.hpp"
#include "mode/mode.hpp"

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace skedtone {

class ClearFrequency {
public:
    // The periods remembered: a minute of FT8.
    static constexpr std::size_t PERIODS = 4;
    // Clear of other signals by this much on each side, Hz.
    static constexpr float GUARD_HZ = 25.0f;

    explicit ClearFrequency(const Mode& mode);

    // A period heard, at RECEIVE_RATE.
    void listen(std::span<const float> samples);
    // Tone 0 of the clearest stretch from `low` to `high` Hz (the signal
    // within it), on a 10 Hz grid, the one nearest `prefer` of those as
    // clear; nothing before a period is heard.
    std::optional<float> pick(float low, float high, float prefer) const;

private:
    float width_;  // the signal's band, Hz
    dsp::HannSpectrum spectrum_;
    std::deque<std::vector<double>> spectra_;  // power by bin, a period each
};

}  // namespace skedtone
