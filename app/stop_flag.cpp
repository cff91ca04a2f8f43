#include "app/stop_flag.hpp"

namespace flashtally {
namespace diagnostics {

std::atomic<bool> stop_flag{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is written from a signal handler");

void handle_stop_signal(int /*signal_number*/) { stop_flag.store(true); }

}  // namespace diagnostics
}  // namespace flashtally
