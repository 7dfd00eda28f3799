/*
 * Turns an IQ stream into receive periods, one sequence per dial segment. Opening plans everything
 * in a fixed order: the stream gives the rate, the rate decides the dials, and the dials shape the
 * channelizer and the cutters. Each read then passes one block through the channelizer into
 * per-segment audio buffers, cuts that audio into periods, and sorts what the call added. An empty
 * block leads to the closing step, which drains the channelizer and then the cutters, once only.
 */
#include "skim/skimmer.hpp"

#include "audio/audio_file.hpp"

#include <algorithm>
#include <tuple>

namespace skedtone {

namespace {

// The periods from `first` on in the order their decodes are due: by their
// end, those that end together by start (an FT8 period before the FT4 one
// in its second half), then by segment.
void in_due_order(std::vector<SegmentPeriod>& done, std::size_t first)
{
    const auto key = [](const SegmentPeriod& p) {
        return std::tuple(p.period.start + micros_of_samples(p.period.samples.size()), p.period.start, p.segment);
    };
    // Sorts only what the current call appended; periods the caller still holds from earlier calls
    // keep their places.
    std::stable_sort(done.begin() + static_cast<std::ptrdiff_t>(first), done.end(),
                     [&](const SegmentPeriod& a, const SegmentPeriod& b) { return key(a) < key(b); });
}

}  // namespace

std::vector<Dial> dials_in_stream(double rate, RadioHz center)
{
    std::vector<Dial> dials;
    for (const Dial& dial : standard_dials()) {
        if (segment_in_stream(rate, center, dial.hz)) dials.push_back(dial);
    }
    return dials;
}

SkimRead Skimmer::open(const std::string& path, const SkimmerSettings& settings, std::unique_ptr<Skimmer>& skimmer)
{
    skimmer.reset();
    // Built in a local, so that every early return below leaves the caller's pointer null.
    std::unique_ptr<Skimmer> s(new Skimmer());
    const IqRead opened = IqStream::open(path, settings.stream, s->stream_);
    if (opened.problem != IqProblem::None) {
        return {opened.problem == IqProblem::CannotRead ? SkimProblem::CannotRead : SkimProblem::NotIq, opened.message};
    }
    const double rate = s->stream_->rate();
    // Dials given by the caller are not filtered here; one that lies outside the stream is refused
    // when the channelizer is made.
    s->dials_ = settings.dials.empty() ? dials_in_stream(rate, settings.center) : settings.dials;
    if (s->dials_.empty()) {
        // The bounds are half the rate either side of the centre: 48000 Hz around 14080000 gives
        // 14056000 to 14104000.
        return {SkimProblem::NoSegment, "no standard FT8 or FT4 segment lies within the stream (" +
                                            std::to_string(static_cast<long long>(settings.center - rate / 2.0)) + " to " +
                                            std::to_string(static_cast<long long>(settings.center + rate / 2.0)) +
                                            " Hz); name one with --dial"};
    }
    std::vector<RadioHz> hz;
    for (const Dial& dial : s->dials_) hz.push_back(dial.hz);
    std::string error;
    const ChannelizerResult made = Channelizer::make(rate, settings.center, hz, s->channelizer_, error);
    if (made != ChannelizerResult::Ok) {
        return {made == ChannelizerResult::OutsideStream ? SkimProblem::OutsideStream : SkimProblem::Failed, error};
    }
    s->live_clock_ = settings.live_clock;
    const UtcMicros start = settings.start.value_or(0);
    // Only one of the two cutter lists is filled, in the order of the dials, so one index serves
    // dial, audio buffer and cutter.
    for (const Dial& dial : s->dials_) {
        if (s->live_clock_) {
            s->live_.emplace_back(*dial.mode);
        } else {
            s->cutters_.emplace_back(*dial.mode, start);
        }
    }
    s->audio_.resize(s->dials_.size());
    skimmer = std::move(s);
    return {};
}

Skimmer::~Skimmer() = default;

bool Skimmer::read(std::vector<SegmentPeriod>& done)
{
    if (ended_) return false;
    const IqRead got = stream_->read(block_);
    // A problem is only noted here. Samples that came with it are still cut, and the input ends on
    // an empty block.
    if (got.problem != IqProblem::None) {
        problem_ = {got.problem == IqProblem::CannotRead ? SkimProblem::CannotRead : SkimProblem::NotIq, got.message};
    }
    if (block_.empty()) {
        finish(done);
        return false;
    }
    const std::size_t first = done.size();
    for (auto& audio : audio_) audio.clear();
    channelizer_->push(block_, audio_);
    cut(done);
    in_due_order(done, first);
    return true;
}

void Skimmer::finish(std::vector<SegmentPeriod>& done)
{
    if (ended_) return;
    ended_ = true;
    const std::size_t first = done.size();
    for (auto& audio : audio_) audio.clear();
    // The channelizer's last audio must reach the cutters before they are finished below.
    channelizer_->finish(audio_);
    cut(done);
    for (std::size_t i = 0; i < dials_.size(); ++i) {
        cut_.clear();
        if (live_clock_) {
            live_[i].finish(cut_);
        } else {
            cutters_[i].finish(cut_);
        }
        for (CutPeriod& period : cut_) done.push_back({i, std::move(period)});
    }
    in_due_order(done, first);
}

void Skimmer::cut(std::vector<SegmentPeriod>& done)
{
    // Live audio was heard when the input that holds its last sample came,
    // less what the channelizer still holds of it.
    const UtcMicros now = live_clock_ != nullptr ? live_clock_->now() - static_cast<std::int64_t>(static_cast<double>(channelizer_->pending()) *
                                                                                  MICROS_PER_SECOND / stream_->rate())
                                      : 0;
    for (std::size_t i = 0; i < dials_.size(); ++i) {
        if (audio_[i].empty()) continue;
        cut_.clear();
        if (live_clock_) {
            live_[i].push(audio_[i], now, cut_);
        } else {
            cutters_[i].push(audio_[i], cut_);
        }
        for (CutPeriod& period : cut_) done.push_back({i, std::move(period)});
    }
}

}  // namespace skedtone
