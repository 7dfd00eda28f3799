// Decoding a stream of receive periods on several threads, each with its own
// decoder, handing the results on in the periods' order as soon as each and
// all before it are done.
#pragma once

#include "../periods/periods.hpp"
#include "decoder.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace skedtone {

class PeriodQueue {
public:
    // Called for each period in the order given, on one thread at a time.
    // A decode, a budget or a delivery that throws stops the queue: no later
    // period is delivered, and submit and drain throw that exception on
    // the caller's thread (the destructor does not).
    using Deliver = std::function<void(const CutPeriod& period, const DecodeResult& decodes)>;
    // The same, with the tag the period was submitted with (what it belongs
    // to: its file, its segment), so that no caller keeps a queue of its own
    // beside this one.
    using Tag = std::uint64_t;
    using TaggedDeliver = std::function<void(const CutPeriod& period, const DecodeResult& decodes, Tag tag)>;

    // `jobs` worker threads (at least 1). At most twice as many periods wait
    // or are in work at once: `submit` blocks beyond that, so memory stays
    // bounded however fast the periods come. Throws std::system_error where
    // the system will not start that many threads.
    PeriodQueue(const Mode& mode, const DecodeOptions& options, int jobs, Deliver deliver);
    PeriodQueue(const Mode& mode, const DecodeOptions& options, int jobs, TaggedDeliver deliver);
    // Waits for every submitted period.
    ~PeriodQueue();
    PeriodQueue(const PeriodQueue&) = delete;
    PeriodQueue& operator=(const PeriodQueue&) = delete;

    void submit(CutPeriod period);
    // A period of another mode than the queue's: a skimmer's FT8 and FT4
    // segments share one queue, and its periods are delivered in the order
    // submitted whatever their modes.
    void submit(CutPeriod period, const Mode& mode);
    // A period handed back to the delivery with `tag`.
    void submit(CutPeriod period, const Mode& mode, Tag tag);
    // The time budget of each period, asked as its decode begins (seconds,
    // > 0), in place of the options' own: a live receiver gives each the
    // time left before the next is due. Set before the first submit.
    void set_budget(std::function<double(const CutPeriod& period)> budget_of);
    // The options of each period, asked as its decode begins, in place of
    // the queue's own: a station's QSO partner follows the exchange into
    // the a priori calls. (A budget set above still takes the place of the
    // budget these give.) Set before the first submit.
    void set_options(std::function<DecodeOptions(const CutPeriod& period)> options_of);
    // Returns once every period submitted so far is delivered.
    void drain();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace skedtone
