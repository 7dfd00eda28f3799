// Audio at any rate from 8 to 192 kHz brought to the decoder's receive
// rate, as one block or as a stream block by block: libsoxr's high-quality
// low-pass and resampling, its delay taken out so that the output lines up
// with the input.
#pragma once

#include <cstddef>
#include <memory>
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

// A stream at one rate brought to RECEIVE_RATE as it comes, the filter's
// state kept from block to block (at RECEIVE_RATE itself, blocks pass as
// they are). Owned by the caller, one per stream.
class StreamResampler {
public:
    static ResampleResult open(int rate, std::unique_ptr<StreamResampler>& resampler, std::string& error);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    int rate() const { return rate_; }
    // The output for the next block `in` into `out` (replacing it): about
    // in.size() * RECEIVE_RATE / rate samples, as the filter lets them go.
    ResampleResult push(std::span<const float> in, std::vector<float>& out, std::string& error);
    // Once the stream has ended, what the filter still holds, into `out`:
    // asked again until `out` comes back empty.
    ResampleResult flush(std::vector<float>& out, std::string& error);

private:
    explicit StreamResampler(int rate) : rate_(rate) {}

    int rate_;
    void* soxr_ = nullptr;  // libsoxr's soxr_t; null at RECEIVE_RATE
    std::vector<float> room_;
};

}  // namespace skedtone
