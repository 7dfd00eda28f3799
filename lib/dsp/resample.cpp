/*
 * Brings mono float audio to RECEIVE_RATE through libsoxr, either as one finished block or through
 * an object that keeps the filter's state between calls. Both ways check the rate first and bypass
 * libsoxr where input already has the receive rate. A stream is opened, pushed block by block and
 * then flushed until nothing more comes. Errors from libsoxr are copied into the caller's string.
 */
#include "dsp/resample.hpp"

#include "mode/mode.hpp"

#include <soxr.h>

namespace skedtone {

namespace {

// Both ways resample alike: mono float, libsoxr's high quality.
const soxr_io_spec_t IO = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
const soxr_quality_spec_t QUALITY = soxr_quality_spec(SOXR_HQ, 0);

}  // namespace

ResampleResult resample_to_receive_rate(std::span<const float> samples, int rate, std::vector<float>& out,
                                        std::string& error)
{
    if (rate < MIN_INPUT_RATE || rate > MAX_INPUT_RATE) return ResampleResult::BadRate;
    if (rate == RECEIVE_RATE) {
        out.assign(samples.begin(), samples.end());
        return ResampleResult::Ok;
    }
    // Multiplied before dividing, then rounded down: at four times RECEIVE_RATE, 10 samples make
    // room for 2 and 3 samples for none.
    out.resize(samples.size() * static_cast<std::size_t>(RECEIVE_RATE) / static_cast<std::size_t>(rate));
    // Fewer samples than one output sample needs: nothing to resample (and
    // libsoxr must not be handed an empty output).
    if (out.empty()) return ResampleResult::Ok;
    std::size_t written = 0;
    const soxr_error_t failed = soxr_oneshot(rate, RECEIVE_RATE, 1, samples.data(), samples.size(), nullptr, out.data(),
                                             out.size(), &written, &IO, &QUALITY, nullptr);
    if (failed != nullptr) {
        error = failed;
        out.clear();
        return ResampleResult::Failed;
    }
    // libsoxr may write less than the room it was given, so the unwritten tail is cut off.
    out.resize(written);
    return ResampleResult::Ok;
}

ResampleResult StreamResampler::open(int rate, std::unique_ptr<StreamResampler>& resampler, std::string& error)
{
    resampler.reset();
    if (rate < MIN_INPUT_RATE || rate > MAX_INPUT_RATE) return ResampleResult::BadRate;
    // The constructor is private and cannot report an error, so the object is built here and
    // handed over only once libsoxr has accepted the rates. After BadRate or Failed, `resampler`
    // is null.
    std::unique_ptr<StreamResampler> made(new StreamResampler(rate));
    if (rate != RECEIVE_RATE) {
        soxr_error_t failed = nullptr;
        made->soxr_ = soxr_create(rate, RECEIVE_RATE, 1, &failed, &IO, &QUALITY, nullptr);
        if (failed != nullptr) {
            error = failed;
            return ResampleResult::Failed;
        }
    }
    resampler = std::move(made);
    return ResampleResult::Ok;
}

StreamResampler::~StreamResampler()
{
    if (soxr_ != nullptr) soxr_delete(static_cast<soxr_t>(soxr_));
}

ResampleResult StreamResampler::push(std::span<const float> in, std::vector<float>& out, std::string& error)
{
    out.clear();
    if (soxr_ == nullptr) {
        out.assign(in.begin(), in.end());
        return ResampleResult::Ok;
    }
    // libsoxr takes all the input, given room for what it gives back.
    const std::size_t room = in.size() * RECEIVE_RATE / static_cast<std::size_t>(rate_) + 1024;
    // At four times RECEIVE_RATE, a block of 4096 samples gets 1024 + 1024 = 2048 places. An empty
    // block skips the loop and never reaches libsoxr, which takes a null input as the end of the
    // stream.
    room_.resize(room);
    for (std::size_t taken = 0; taken < in.size();) {
        std::size_t used = 0;
        std::size_t written = 0;
        const soxr_error_t failed = soxr_process(static_cast<soxr_t>(soxr_), in.data() + taken, in.size() - taken, &used,
                                                 room_.data(), room, &written);
        if (failed != nullptr) {
            error = failed;
            return ResampleResult::Failed;
        }
        out.insert(out.end(), room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(written));
        taken += used;
        // A round that neither takes input nor gives output would repeat forever.
        if (used == 0 && written == 0) break;
    }
    return ResampleResult::Ok;
}

ResampleResult StreamResampler::flush(std::vector<float>& out, std::string& error)
{
    out.clear();
    if (soxr_ == nullptr) return ResampleResult::Ok;
    room_.resize(1024);
    std::size_t written = 0;
    // The null input tells libsoxr that the stream is over. Each call fetches at most 1024
    // samples, hence the repeated calls.
    const soxr_error_t failed = soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, room_.data(), room_.size(),
                                             &written);
    if (failed != nullptr) {
        error = failed;
        return ResampleResult::Failed;
    }
    out.assign(room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(written));
    return ResampleResult::Ok;
}

}  // namespace skedtone
