// The signals that end a transmitting program's run (SIGINT, SIGTERM,
// SIGHUP): blocked in every thread and taken by one of their own, which
// stops the transmitter (PTT released at once) and, should the main thread
// not come back within two seconds, releases PTT once more and ends the
// process. Made before any other thread starts, so that every thread
// inherits the blocked signals.
#pragma once

#include "rig/rig.hpp"
#include "transmit/transmitter.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace skedtone {

class SignalWatch {
public:
    // `program` names the process in the line said when it ends itself.
    explicit SignalWatch(std::string program);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Watches for the signals while `transmitter` runs; `rig` may be null.
    // `ending`, where given, is called on a signal just before the
    // transmitter is stopped (a station that stops its transmitter for a
    // halt of its own tells the two apart by it).
    void watch(Transmitter& transmitter, Rig* rig, std::function<void()> ending = {});
    // Ends the watch: the signal caught, or 0.
    int finish();

private:
    std::string program_;
    sigset_t set_{};
    std::thread thread_;
    std::atomic<int> caught_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

}  // namespace skedtone
