#pragma once

#include "platform/signals/stop_signals_blocked.hpp"

#include <pthread.h>

#include <thread>
#include <utility>

namespace platform {

// Starts a thread of the platform libraries: it leaves the stop signals to the main thread and carries a name (at
// most 15 characters) for top -H and ps -T. The starter sets the name, so that it is there once this returns: a
// process that reports ready already shows each of its threads by name.
template <typename Function>
std::thread start_platform_thread(const char* name, Function&& function)
{
    const Stop_signals_blocked blocked;  // inherited by the new thread
    std::thread thread(std::forward<Function>(function));
    ::pthread_setname_np(thread.native_handle(), name);
    return thread;
}

}  // namespace platform
