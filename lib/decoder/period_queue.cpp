/*
 * Decodes periods on several threads and hands the results to one callback in the order they were
 * submitted. Each submitted period gets the next number and waits in a map; a worker takes the
 * lowest, decodes it without the lock and files the result under the same number. Whichever worker
 * then finds the next number due delivers it and any that follow. One mutex guards the maps and
 * counters, and one condition variable announces each change to them. The first exception from
 * decoding or delivery stops the queue and is thrown again to the caller.
 */
#include "decoder/period_queue.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skedtone {

struct PeriodQueue::State {
    State(const Mode& mode, const DecodeOptions& options, int jobs, TaggedDeliver deliver)
        : mode_(mode), options_(options), deliver_(std::move(deliver)), limit_(2 * static_cast<std::size_t>(std::max(jobs, 1)))
    {
    }

    void work();
    void close();  // ends the workers and joins them
    void fail(std::exception_ptr error);  // with the lock held

    // Held by reference, so the mode must outlive the queue.
    const Mode& mode_;
    DecodeOptions options_;
    TaggedDeliver deliver_;
    std::function<double(const CutPeriod& period)> budget_of_;
    std::function<DecodeOptions(const CutPeriod& period)> options_of_;
    // Most periods submitted but not yet delivered, two per worker: 4 jobs allow 8, and 0 jobs
    // count as 1 and allow 2.
    std::size_t limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    struct Waiting {
        const Mode* mode;
        CutPeriod period;
        Tag tag;
    };
    struct Finished {
        CutPeriod period;
        DecodeResult decodes;
        Tag tag;
    };
    std::map<std::size_t, Waiting> waiting_;    // by number, not yet taken
    std::map<std::size_t, Finished> finished_;  // decoded, not yet delivered
    // The next period's number as well as the count so far; delivered_ likewise names the next
    // number due.
    std::size_t submitted_ = 0;
    std::size_t delivered_ = 0;
    bool delivering_ = false;
    bool closing_ = false;
    std::exception_ptr failure_;  // the first exception a worker caught
    std::vector<std::thread> workers_;
};

PeriodQueue::PeriodQueue(const Mode& mode, const DecodeOptions& options, int jobs, Deliver deliver)
    : PeriodQueue(mode, options, jobs,
                  TaggedDeliver([deliver = std::move(deliver)](const CutPeriod& period, const DecodeResult& decodes, Tag) {
                      deliver(period, decodes);
                  }))
{
}

PeriodQueue::PeriodQueue(const Mode& mode, const DecodeOptions& options, int jobs, TaggedDeliver deliver)
    : state_(std::make_unique<State>(mode, options, jobs, std::move(deliver)))
{
    State& s = *state_;
    try {
        for (int i = 0; i < std::max(jobs, 1); ++i) s.workers_.emplace_back([&s] { s.work(); });
    } catch (...) {
        // A thread the system would not start: those started end before
        // the error goes on, as no destructor will join them.
        s.close();
        throw;
    }
}

void PeriodQueue::State::close()
{
    {
        const std::lock_guard guard(lock_);
        // Set under the lock, so that a worker between testing its condition and going to sleep
        // cannot miss the notice.
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

PeriodQueue::~PeriodQueue()
{
    State& s = *state_;
    {
        std::unique_lock guard(s.lock_);
        // A destructor cannot pass a failure on: call drain() first to learn of one.
        s.changed_.wait(guard, [&] { return s.delivered_ == s.submitted_ || s.failure_; });
    }
    s.close();
}

void PeriodQueue::submit(CutPeriod period)
{
    submit(std::move(period), state_->mode_);
}

void PeriodQueue::submit(CutPeriod period, const Mode& mode)
{
    submit(std::move(period), mode, 0);
}

void PeriodQueue::submit(CutPeriod period, const Mode& mode, Tag tag)
{
    State& s = *state_;
    std::unique_lock guard(s.lock_);
    // Periods being decoded or held for their turn count too, so one slow period holds the caller
    // back rather than letting finished results pile up.
    s.changed_.wait(guard, [&] { return s.submitted_ - s.delivered_ < s.limit_ || s.failure_; });
    if (s.failure_) std::rethrow_exception(s.failure_);
    s.waiting_.emplace(s.submitted_++, State::Waiting{&mode, std::move(period), tag});
    s.changed_.notify_all();
}

void PeriodQueue::set_budget(std::function<double(const CutPeriod& period)> budget_of)
{
    const std::lock_guard guard(state_->lock_);
    state_->budget_of_ = std::move(budget_of);
}

void PeriodQueue::set_options(std::function<DecodeOptions(const CutPeriod& period)> options_of)
{
    const std::lock_guard guard(state_->lock_);
    state_->options_of_ = std::move(options_of);
}

void PeriodQueue::drain()
{
    State& s = *state_;
    std::unique_lock guard(s.lock_);
    // A period counts as delivered once its callback has returned, so a callback that calls this
    // would wait for itself.
    s.changed_.wait(guard, [&] { return s.delivered_ == s.submitted_ || s.failure_; });
    if (s.failure_) std::rethrow_exception(s.failure_);
}

void PeriodQueue::State::fail(std::exception_ptr error)
{
    // Never cleared: every later submit() and drain() throws it again.
    if (!failure_) failure_ = std::move(error);
    changed_.notify_all();
}

void PeriodQueue::State::work()
{
    // Made with the first period of its mode this thread takes: a
    // decoder's transforms cost as much to plan as a quiet period costs to
    // decode, and a short input keeps most threads idle.
    std::vector<Decoder> decoders;
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [&] { return closing_ || failure_ || !waiting_.empty(); });
        // Closing alone does not end a worker while periods wait; a failure does, and leaves them
        // undecoded.
        if (failure_ || waiting_.empty()) return;
        // The extracted node belongs to this thread, so its period stays valid while others change
        // the map unlocked.
        auto taken = waiting_.extract(waiting_.begin());
        guard.unlock();
        const Mode& mode = *taken.mapped().mode;
        CutPeriod& period = taken.mapped().period;
        DecodeResult decodes;
        try {
            auto decoder = std::find_if(decoders.begin(), decoders.end(), [&](const Decoder& d) { return d.mode().id == mode.id; });
            if (decoder == decoders.end()) decoder = decoders.emplace(decoders.end(), mode);
            DecodeOptions options = options_of_ ? options_of_(period) : options_;
            // The budget function has the last word, over the options function's budget too.
            if (budget_of_) options.budget = budget_of_(period);
            decodes = decoder->decode(period.samples, options);
        } catch (...) {
            guard.lock();
            fail(std::current_exception());
            return;
        }
        guard.lock();
        finished_.emplace(taken.key(), Finished{std::move(period), std::move(decodes), taken.mapped().tag});
        // One thread delivers at a time, in order, without the lock, so that
        // the others go on decoding while it writes.
        while (!delivering_ && !finished_.empty() && finished_.begin()->first == delivered_) {
            auto next = finished_.extract(finished_.begin());
            delivering_ = true;
            guard.unlock();
            try {
                deliver_(next.mapped().period, next.mapped().decodes, next.mapped().tag);
            } catch (...) {
                guard.lock();
                delivering_ = false;
                // delivered_ stays at the failed number, so nothing after it is ever delivered.
                fail(std::current_exception());
                return;
            }
            guard.lock();
            delivering_ = false;
            ++delivered_;
            changed_.notify_all();
        }
    }
}

}  // namespace skedtone
