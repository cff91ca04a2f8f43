#pragma once

#include "platform/per/state_directory_lock.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// Takes the lock of the state directory for the daemon's life, so that a second daemon on it ends at once.
// Throws ara::per::State_directory_lock::Held_elsewhere, naming the holder, when another process has it. A
// directory that cannot be locked at all (read-only without a lock file, unusable) is reported once at Warn and
// does not keep the daemon from running.
std::unique_ptr<ara::per::State_directory_lock> lock_state_directory();

}  // namespace diagnostics
}  // namespace flashtally
