// Skimming an IQ stream: read block by block, channelized into the audio of
// every segment in it, and each segment cut into receive periods of its
// mode on the UTC grid, ready for a decoder. The program, the Python package
// or a GUI decides what is done with each period.
#pragma once

#include "channelizer.hpp"
#include "../bands/bands.hpp"
#include "iq_stream.hpp"
#include "periods/clock.hpp"
#include "periods/periods.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace skedtone {

// The standard dials whose segments a stream of `rate` centred on `center`
// holds, as standard_dials() orders them.
std::vector<Dial> dials_in_stream(double rate, RadioHz center);

struct SkimmerSettings {
    IqStreamSettings stream;
    RadioHz center = 0;
    // The segments; empty: every standard dial the stream holds.
    std::vector<Dial> dials;
    // The time of the stream's first sample (1970-01-01 00:00:00 without).
    std::optional<UtcMicros> start;
    // A live stream: each block placed by the time this clock gives when it
    // arrives, less what the channelizer holds back; `start` is not used.
    // None: the stream is placed by its start, sample after sample.
    Clock* live_clock = nullptr;
};

enum class SkimProblem {
    None,
    CannotRead,     // the input cannot be opened or read
    NotIq,          // not IQ this skimmer reads (IqProblem::NotIq)
    NoSegment,      // no standard dial in the stream
    OutsideStream,  // a dial given whose segment the stream does not hold
    Failed,         // the channelizer could not be made
};

struct SkimRead {
    SkimProblem problem = SkimProblem::None;
    std::string message;
};

// A receive period of one segment (an index into Skimmer::dials()).
struct SegmentPeriod {
    std::size_t segment = 0;
    CutPeriod period;
};

class Skimmer {
public:
    // Opens `path` ("-": standard input), reads as far as its header, and
    // plans the channelizer for its segments.
    static SkimRead open(const std::string& path, const SkimmerSettings& settings, std::unique_ptr<Skimmer>& skimmer);
    ~Skimmer();
    Skimmer(const Skimmer&) = delete;
    Skimmer& operator=(const Skimmer&) = delete;

    // Reads the next block and adds the periods it completes to `done`, in
    // the order they end, those that end together by start, then by
    // segment: the order in which their decodes are due. False once the
    // input has ended (its end, a problem, or the stream's stop flag), when
    // the periods in progress are added too.
    bool read(std::vector<SegmentPeriod>& done);
    // Ends the input here, as its end would.
    void finish(std::vector<SegmentPeriod>& done);

    // What ended the input before its end. What was read before it is cut
    // all the same.
    const SkimRead& problem() const { return problem_; }
    const std::vector<Dial>& dials() const { return dials_; }
    const IqStream& stream() const { return *stream_; }
    const Channelizer& channelizer() const { return *channelizer_; }

private:
    Skimmer() = default;
    void cut(std::vector<SegmentPeriod>& done);

    std::unique_ptr<IqStream> stream_;
    std::unique_ptr<Channelizer> channelizer_;
    std::vector<Dial> dials_;
    Clock* live_clock_ = nullptr;
    std::vector<PeriodCutter> cutters_;
    std::vector<LiveCutter> live_;
    std::vector<IqSample> block_;
    std::vector<std::vector<float>> audio_;
    std::vector<CutPeriod> cut_;
    SkimRead problem_;
    bool ended_ = false;
};

}  // namespace skedtone
