#include "dsp/resample.hpp"

#include "mode/mode.hpp"

#include <soxr.h>

namespace skedtone {

ResampleResult resample_to_receive_rate(std::span<const float> samples, int rate, std::vector<float>& out,
                                        std::string& error)
{
    if (rate < MIN_INPUT_RATE || rate > MAX_INPUT_RATE) return ResampleResult::BadRate;
    if (rate == RECEIVE_RATE) {
        out.assign(samples.begin(), samples.end());
        return ResampleResult::Ok;
    }
    out.resize(samples.size() * static_cast<std::size_t>(RECEIVE_RATE) / static_cast<std::size_t>(rate));
    // Fewer samples than one output sample needs: nothing to resample (and
    // libsoxr must not be handed an empty output).
    if (out.empty()) return ResampleResult::Ok;
    std::size_t written = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t failed = soxr_oneshot(rate, RECEIVE_RATE, 1, samples.data(), samples.size(), nullptr, out.data(),
                                             out.size(), &written, &io, &quality, nullptr);
    if (failed != nullptr) {
        error = failed;
        out.clear();
        return ResampleResult::Failed;
    }
    out.resize(written);
    return ResampleResult::Ok;
}

}  // namespace skedtone
