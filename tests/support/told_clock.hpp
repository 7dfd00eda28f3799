// A clock that tells the time a test gives it, asked afresh each time: for
// tests that step time themselves. Sleeping returns at once.
#pragma once

#include "periods/clock.hpp"

#include <functional>
#include <utility>

namespace skedtone {

class ToldClock final : public Clock {
public:
    explicit ToldClock(std::function<UtcMicros()> tell) : tell_(std::move(tell)) {}
    UtcMicros now() override { return tell_(); }
    void sleep_until(UtcMicros) override {}

private:
    std::function<UtcMicros()> tell_;
};

}  // namespace skedtone
