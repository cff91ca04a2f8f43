#pragma once

#include <pthread.h>

#include <csignal>

namespace platform {

// Blocks SIGTERM, SIGINT and SIGABRT in the calling thread while it exists.
// Threads started meanwhile inherit the mask and keep it, so a stop signal is
// always taken by a thread of the application, the main thread, and cuts its
// sleep short.
class Stop_signals_blocked {
public:
    Stop_signals_blocked()
    {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        sigaddset(&stop_signals, SIGABRT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, &previous_);
    }
    ~Stop_signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    Stop_signals_blocked(const Stop_signals_blocked&) = delete;
    Stop_signals_blocked& operator=(const Stop_signals_blocked&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace platform
