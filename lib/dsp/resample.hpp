// Audio at any rate from 8 to 192 kHz brought to the decoder's receive
// rate, as one block: libsoxr's high-quality low-pass and resampling, its
// delay taken out so that the output lines up with the input.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace skedtone {

// The rates the decoder's input may have.
inline constexpr int MIN_INPUT_RATE = 8000;
inline constexpr int MAX_INPUT_RATE = 192000;

enum class ResampleResult {
    Ok,
    BadRate,  // outside MIN_INPUT_RATE to MAX_INPUT_RATE
    Failed,   // libsoxr refused (`error` says why)
};

// `samples` at `rate` into `out` at RECEIVE_RATE (a copy where the rate is
// already that): about samples.size() * RECEIVE_RATE / rate samples.
ResampleResult resample_to_receive_rate(std::span<const float> samples, int rate, std::vector<float>& out,
                                        std::string& error);

}  // namespace skedtone
