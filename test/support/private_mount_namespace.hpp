#pragma once

#include <string>

namespace flashtally {
namespace testing {

// Moves the calling thread into a mount namespace of its own whose mounts never propagate back, so that what it
// mounts next is seen by it and the processes it starts later only. Needs CAP_SYS_ADMIN; false with the reason in
// why when a step failed.
bool enter_private_mount_namespace(std::string& why);

}  // namespace testing
}  // namespace flashtally
