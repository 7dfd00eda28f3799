#include "decoder/period_queue.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace skedtone {

PeriodQueue::PeriodQueue(const Mode& mode, const DecodeOptions& options, int jobs, Deliver deliver)
    : mode_(mode), options_(options), deliver_(std::move(deliver)), limit_(2 * static_cast<std::size_t>(std::max(jobs, 1)))
{
    try {
        for (int i = 0; i < std::max(jobs, 1); ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // A thread the system would not start: those started end before
        // the error goes on, as no destructor will join them.
        close();
        throw;
    }
}

void PeriodQueue::close()
{
    {
        const std::lock_guard guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

PeriodQueue::~PeriodQueue()
{
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return delivered_ == submitted_ || failure_; });
    }
    close();
}

void PeriodQueue::submit(CutPeriod period)
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return submitted_ - delivered_ < limit_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    waiting_.emplace(submitted_++, std::move(period));
    changed_.notify_all();
}

void PeriodQueue::set_budget(std::function<double(const CutPeriod& period)> budget_of)
{
    const std::lock_guard guard(lock_);
    budget_of_ = std::move(budget_of);
}

void PeriodQueue::drain()
{
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return delivered_ == submitted_ || failure_; });
    if (failure_) std::rethrow_exception(failure_);
}

void PeriodQueue::fail(std::exception_ptr error)
{
    if (!failure_) failure_ = std::move(error);
    changed_.notify_all();
}

void PeriodQueue::work()
{
    // Made with the first period this thread takes: a decoder's transforms
    // cost as much to plan as a quiet period costs to decode, and a short
    // input keeps most threads idle.
    std::optional<Decoder> decoder;
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [&] { return closing_ || failure_ || !waiting_.empty(); });
        if (failure_ || waiting_.empty()) return;
        auto taken = waiting_.extract(waiting_.begin());
        guard.unlock();
        DecodeResult decodes;
        try {
            if (!decoder) decoder.emplace(mode_);
            DecodeOptions options = options_;
            if (budget_of_) options.budget = budget_of_(taken.mapped());
            decodes = decoder->decode(taken.mapped().samples, options);
        } catch (...) {
            guard.lock();
            fail(std::current_exception());
            return;
        }
        guard.lock();
        finished_.emplace(taken.key(), std::make_pair(std::move(taken.mapped()), std::move(decodes)));
        // One thread delivers at a time, in order, without the lock, so that
        // the others go on decoding while it writes.
        while (!delivering_ && !finished_.empty() && finished_.begin()->first == delivered_) {
            auto next = finished_.extract(finished_.begin());
            delivering_ = true;
            guard.unlock();
            try {
                deliver_(next.mapped().first, next.mapped().second);
            } catch (...) {
                guard.lock();
                delivering_ = false;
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
