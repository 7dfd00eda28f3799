/*
 * Turns audio from a stream or from pushed blocks into receive periods, and holds helpers that
 * word call option problems, budget live decoding and try a file in another mode. A receiver has
 * either a stream, driven by read, or a resampler, driven by push; both leave their samples in
 * block_, which cut passes to the live cutter when there is a clock and to the plain one
 * otherwise. End of input and failure both go through finish, which takes effect once; later reads
 * and pushes return false.
 */
#include "receiver/receiver.hpp"

#include "decoder/decoder.hpp"

#include <algorithm>
#include <cmath>

#include <utility>

namespace skedtone {

audio::AudioRead Receiver::open(const std::string& path, const ReceiverSettings& settings,
                                std::unique_ptr<Receiver>& receiver)
{
    std::unique_ptr<audio::AudioStream> stream;
    const audio::AudioRead opened = audio::AudioStream::open(path, settings.stream, stream);
    if (opened.problem != audio::AudioProblem::None) return opened;
    receiver.reset(new Receiver(std::move(stream), nullptr, settings));
    return opened;
}

audio::AudioRead Receiver::for_blocks(int rate, const ReceiverSettings& settings, std::unique_ptr<Receiver>& receiver)
{
    // Emptied first, so a failure leaves no receiver; open, by contrast, leaves the caller's as it
    // was.
    receiver.reset();
    std::unique_ptr<StreamResampler> resampler;
    std::string error;
    switch (StreamResampler::open(rate, resampler, error)) {
    case ResampleResult::Ok: break;
    case ResampleResult::BadRate:
        return {audio::AudioProblem::NoPeriod, "blocks at " + std::to_string(rate) + " Hz; the decoder reads " +
                                                   std::to_string(MIN_INPUT_RATE) + " to " + std::to_string(MAX_INPUT_RATE) +
                                                   " Hz"};
    case ResampleResult::Failed: return {audio::AudioProblem::CannotRead, "cannot resample: " + error};
    }
    receiver.reset(new Receiver(nullptr, std::move(resampler), settings));
    return {};
}

// Without a given start or a time from the stream, the first sample counts as time 0, the start of
// a period. The initialisers read stream_ and live_clock_ rather than the parameter already moved
// from, so those members must be declared before the ones that use them.
Receiver::Receiver(std::unique_ptr<audio::AudioStream> stream, std::unique_ptr<StreamResampler> resampler,
                   const ReceiverSettings& settings)
    : stream_(std::move(stream)),
      resampler_(std::move(resampler)),
      live_clock_(settings.live_clock),
      timed_(live_clock_ != nullptr || settings.start || (stream_ && stream_->origination())),
      start_(settings.start.value_or(stream_ ? stream_->origination().value_or(0) : 0)),
      cutter_(*settings.mode, start_, settings.hand_out_after),
      live_(*settings.mode, MICROS_PER_SECOND, MICROS_PER_SECOND, settings.hand_out_after)
{
}

bool Receiver::read(std::vector<CutPeriod>& done)
{
    if (ended_ || !stream_) return false;
    problem_ = stream_->read(block_);
    if (problem_.problem != audio::AudioProblem::None || block_.empty()) {
        // Periods can be added even though the result is false, so the caller has to look at
        // `done` once more.
        finish(done);
        return false;
    }
    cut(done);
    return true;
}

bool Receiver::push(std::span<const float> samples, std::vector<CutPeriod>& done)
{
    if (ended_ || !resampler_) return false;
    // A sample that is no number, or infinite, is silence, as a stream's is:
    // in the resampler it would spread over its whole block.
    pushed_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), pushed_.begin(), [](float x) { return std::isfinite(x) ? x : 0.0f; });
    std::string error;
    if (resampler_->push(pushed_, block_, error) != ResampleResult::Ok) {
        problem_ = {audio::AudioProblem::CannotRead, "cannot resample: " + error};
        finish(done);
        return false;
    }
    cut(done);
    return true;
}

void Receiver::cut(std::vector<CutPeriod>& done)
{
    if (block_.empty()) return;
    if (live_clock_) {
        live_.push(block_, live_clock_->now(), done);
    } else {
        cutter_.push(block_, done);
    }
}

void Receiver::finish(std::vector<CutPeriod>& done)
{
    if (ended_) return;
    ended_ = true;
    // What the resampler of pushed blocks still holds is the input's end.
    std::string error;
    // flush is called until it gives nothing, and its samples must be cut before the cutter closes
    // its last period.
    while (resampler_ && resampler_->flush(block_, error) == ResampleResult::Ok && !block_.empty()) {
        cut(done);
    }
    if (live_clock_) {
        live_.finish(done);
    } else {
        cutter_.finish(done);
    }
}

std::string calls_option_problem(std::string_view mycall, std::string_view dxcall)
{
    switch (a_priori_calls_problem(mycall, dxcall)) {
    case CallsProblem::None: return {};
    case CallsProblem::BadMycall: return "--mycall must be a standard call without /P or /R: " + std::string(mycall);
    case CallsProblem::BadDxcall: return "--dxcall must be a standard call without /P or /R: " + std::string(dxcall);
    case CallsProblem::DxcallWithoutMycall: return "--dxcall needs --mycall";
    }
    return {};
}

double live_budget(UtcMicros end, std::int64_t next_length, UtcMicros now)
{
    // With 15 s periods, 1 s past `end` leaves 14 s; a late caller still gets MIN_LIVE_BUDGET.
    return std::max(static_cast<double>(end + next_length - now) / MICROS_PER_SECOND, MIN_LIVE_BUDGET);
}

bool holds_transmissions(const std::string& path, const ReceiverSettings& settings, const Mode& mode, double seconds)
{
    if (path == "-" || settings.live_clock != nullptr) return false;
    // hand_out_after is kept from the caller: 13 s set for FT8 is longer than an FT4 period, which
    // the cutter then keeps whole.
    ReceiverSettings other = settings;
    other.mode = &mode;
    other.stream.stop = nullptr;
    std::unique_ptr<Receiver> receiver;
    if (Receiver::open(path, other, receiver).problem != audio::AudioProblem::None) return false;
    Decoder decoder(mode);
    // A quick look: plain signals are what the user is told of.
    DecodeOptions look;
    look.passes = 1;
    look.weak_signals = false;
    std::vector<CutPeriod> done;
    bool more = true;
    double read = 0.0;
    while (more) {
        more = receiver->read(done);
        // The periods closed at the end are still decoded below, before `more` ends the loop.
        if (!more) receiver->finish(done);
        for (const CutPeriod& period : done) {
            // The limit counts periods handed out, not time in the file: 30 seconds in FT8 allows
            // two, and the third returns false.
            if (read >= seconds) return false;
            read += mode.receive_period;
            if (!decoder.decode(period.samples, look).empty()) return true;
        }
        done.clear();
    }
    return false;
}

}  // namespace skedtone
