// The power spectrum of one Hann-windowed frame of real samples: what a
// waterfall shows and a station picks a clear frequency from. Caller-owned:
// its plan and buffers are made once.
#pragma once

#include "dsp/fftw.hpp"

#include <span>
#include <vector>

namespace skedtone::dsp {

class HannSpectrum {
public:
    explicit HannSpectrum(int size);
    int size() const { return transform_.size; }
    // The power of each bin of `frame` (size() samples; fewer are padded
    // with silence), size() / 2 + 1 bins, added to `power` (sized here).
    void add_power(std::span<const float> frame, std::vector<double>& power);

private:
    RealTransform transform_;
    std::vector<float> window_;
};

}  // namespace skedtone::dsp
