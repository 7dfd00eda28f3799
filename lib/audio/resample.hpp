// Audio at any rate the readers take brought to the receive rate, as one
// block: libsoxr's high-quality low-pass and resampling, its delay taken
// out so that the output lines up with the input.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace skedtone::audio {

enum class ResampleResult {
    Ok,
    BadRate,  // outside MIN_STREAM_RATE to MAX_STREAM_RATE
    Failed,   // libsoxr refused (`error` says why)
};

// `samples` at `rate` into `out` at RECEIVE_RATE (a copy where the rate is
// already that): about samples.size() * RECEIVE_RATE / rate samples.
ResampleResult resample_to_receive_rate(std::span<const float> samples, int rate, std::vector<float>& out,
                                        std::string& error);

}  // namespace skedtone::audio
