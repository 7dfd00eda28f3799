#include "transmit/signal_watch.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skedtone {

SignalWatch::SignalWatch(std::string program) : program_(std::move(program))
{
    sigemptyset(&set_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set_, signal);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

SignalWatch::~SignalWatch()
{
    finish();
}

void SignalWatch::watch(Transmitter& transmitter, Rig* rig, std::function<void()> ending)
{
    thread_ = std::thread([this, &transmitter, rig, ending = std::move(ending)] {
        int signal = 0;
        for (;;) {
            sigwait(&set_, &signal);
            if (signal != SIGUSR1) break;
            // The run is over; a SIGUSR1 from outside before then is not
            // the end of the watch.
            const std::lock_guard lock(mutex_);
            if (finished_) return;
        }
        caught_ = signal;
        // The owner hears that this is the end before the transmitter stops,
        // so that it does not take the stop for one of its own.
        if (ending) ending();
        transmitter.stop();
        std::unique_lock lock(mutex_);
        if (done_.wait_for(lock, std::chrono::seconds(2), [this] { return finished_; })) return;
        // The main thread is stuck: the key is let go once more, and the
        // process ends here.
        if (rig != nullptr) rig->set_ptt(false);
        std::fprintf(stderr, "%s: stopped by SIG%s; PTT released\n", program_.c_str(), sigabbrev_np(signal));
        _exit(EXIT_SUCCESS);
    });
}

int SignalWatch::finish()
{
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }
    return caught_;
}

}  // namespace skedtone
