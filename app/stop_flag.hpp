#pragma once

#include <atomic>

namespace flashtally {
namespace diagnostics {

// Set once by the stop signal handler, never cleared. Readers hold it as
// const std::atomic<bool>&.
extern std::atomic<bool> stop_flag;

// The stop signal handler: stores true into stop_flag and nothing else, so it
// is safe as an asynchronous signal handler on any thread.
void handle_stop_signal(int signal_number);

}  // namespace diagnostics
}  // namespace flashtally
