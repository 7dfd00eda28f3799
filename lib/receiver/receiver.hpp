// Receiving an input as receive periods: audio of any length read block by
// block from a path, or pushed block by block by the caller (captured
// audio), placed on the UTC grid (by its first sample's time, or, live, by
// the caller's clock as each block arrives) and cut into periods, each
// ready for a decoder. The program, the skimmer or a script decides what is
// done with each period; the receiver only reads and cuts.
#pragma once

#include "audio/audio_stream.hpp"
#include "dsp/resample.hpp"
#include "periods/clock.hpp"
#include "periods/periods.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skedtone {

struct ReceiverSettings {
    const Mode* mode = &FT8_MODE;
    audio::StreamSettings stream;
    // The time of the input's first sample. Without it, the origination
    // time of a WAV's broadcast extension, else 1970-01-01 00:00:00.
    std::optional<UtcMicros> start;
    // A live stream: each block is placed by the time this clock gives when
    // it arrives (LiveCutter), and `start` is not used. Empty: the input is
    // placed by its start, sample after sample.
    Clock* live_clock = nullptr;
    // µs into each period at which it is handed out, the rest of it left
    // silent (PeriodCutter); 0: at its end.
    std::int64_t hand_out_after = 0;
};

class Receiver {
public:
    // Opens `path` ("-": standard input) and reads as far as its header.
    static audio::AudioRead open(const std::string& path, const ReceiverSettings& settings,
                                 std::unique_ptr<Receiver>& receiver);
    // A receiver of the blocks the caller pushes: mono audio at `rate` (8000
    // to 192000 Hz), in full scale. The settings' stream is not used.
    static audio::AudioRead for_blocks(int rate, const ReceiverSettings& settings, std::unique_ptr<Receiver>& receiver);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Reads the next block and adds the periods it completes to `done`.
    // False once the input has ended (its end, a problem, or the stream's
    // stop flag), when the period in progress is added too.
    bool read(std::vector<CutPeriod>& done);
    // Takes the next pushed block (for_blocks; a sample that is no number
    // or infinite is taken as silence) and adds the periods it completes to
    // `done`, as read() does. False, the block not taken, once
    // the input has ended, or when it cannot be resampled (problem() says
    // why; the input has then ended); and from a receiver of a path.
    bool push(std::span<const float> samples, std::vector<CutPeriod>& done);
    // Ends the input here, as its end would: the period in progress is added
    // to `done`. Nothing more after the input has ended.
    void finish(std::vector<CutPeriod>& done);

    // What ended the input before its end (None for its end or a stop). What
    // was read before it is cut all the same.
    const audio::AudioRead& problem() const { return problem_; }
    // Whether the periods' times are known: given, from the input's header,
    // or live. Untimed input is placed from 00:00:00.
    bool timed() const { return timed_; }
    // Where input placed by its start puts its first sample (live input is
    // placed by the clock instead).
    UtcMicros start() const { return start_; }
    // What the receiver reads; null for one of pushed blocks.
    const audio::AudioStream* stream() const { return stream_.get(); }
    // The samples of the block the last read() or push() took, at
    // RECEIVE_RATE: what a waterfall shows as it comes.
    std::span<const float> block() const { return block_; }

private:
    Receiver(std::unique_ptr<audio::AudioStream> stream, std::unique_ptr<StreamResampler> resampler,
             const ReceiverSettings& settings);
    // Cuts block_, as read or pushed.
    void cut(std::vector<CutPeriod>& done);

    std::unique_ptr<audio::AudioStream> stream_;      // read from a path, or
    std::unique_ptr<StreamResampler> resampler_;       // pushed
    Clock* live_clock_;
    bool timed_;
    UtcMicros start_;
    PeriodCutter cutter_;
    LiveCutter live_;
    std::vector<float> block_;
    std::vector<float> pushed_;  // a pushed block, made finite
    audio::AudioRead problem_;
    bool ended_ = false;
};

// What is wrong with --mycall and --dxcall as a receiving program takes
// them (empty: not given), in those options' names; empty when nothing is.
std::string calls_option_problem(std::string_view mycall, std::string_view dxcall);

// A live period's time budget for its decode, in seconds: until the next
// periods are due, `next_length` µs after this one's `end`, less what has
// passed by `now`; never less than MIN_LIVE_BUDGET, so that a period that
// is due already still gets its strongest candidates.
inline constexpr double MIN_LIVE_BUDGET = 0.2;
double live_budget(UtcMicros end, std::int64_t next_length, UtcMicros now);

// Whether the first `seconds` of `path`, read as `settings` say but cut in
// periods of `mode`, hold a transmission of `mode`: what a run that found
// nothing in the mode it was asked for checks, so that it can say the audio
// holds the other mode's signals: plain ones, found by one pass without
// the grid or the last pass (DecodeOptions::weak_signals off), at a
// fraction of a full decode's cost. False for standard input (it
// cannot be read again), live input and a file that cannot be read.
bool holds_transmissions(const std::string& path, const ReceiverSettings& settings, const Mode& mode, double seconds);

}  // namespace skedtone
