/*
 * Blocks SIGINT and SIGTERM and has one detached thread collect them with sigwait, so the callback
 * runs as ordinary thread code, free of the limits on signal handlers. That thread then waits
 * again, and a second signal ends the process.
 */
#include "util/stop_signals.hpp"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace orvane {

namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ends the process by `signal` itself, so that its parent sees what ended it.
[[noreturn]] void die_by(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // The waiting thread inherited the blocked mask; without this, raise would only leave the
    // signal pending.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

} // namespace

Status handle_stop_signals(std::function<void(int signal)> on_first) {
    sigset_t set = stop_set();
    if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
        return Error::from_errno(err);
    try {
        std::thread([set, on_first = std::move(on_first)] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) {
            }
            on_first(signal);
            while (sigwait(&set, &signal) != 0) {
            }
            die_by(signal);
        }).detach();
    } catch (const std::system_error& e) {
        // With no thread to collect them, blocked signals would stay pending and Ctrl-C would do
        // nothing.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return Error::other(e.what());
    }
    return {};
}

} // namespace orvane
