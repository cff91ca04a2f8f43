#include "test/support/private_mount_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace flashtally {
namespace testing {

bool enter_private_mount_namespace(std::string& why)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno) + " (needs root or CAP_SYS_ADMIN)";
        return false;
    }
    // Private, so that mounts below never propagate to the namespace the test was started in.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making / private: ") + std::strerror(errno) + " (needs root or CAP_SYS_ADMIN)";
        return false;
    }
    return true;
}

}  // namespace testing
}  // namespace flashtally
