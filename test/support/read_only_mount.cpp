#include "test/support/read_only_mount.hpp"

#include "test/support/private_mount_namespace.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace flashtally {
namespace testing {

Read_only_mount::Read_only_mount(const std::string& directory) : directory_(directory)
{
    const auto failed = [this](const char* step) {
        why_ = std::string(step) + ": " + std::strerror(errno) + " (needs root or CAP_SYS_ADMIN)";
    };
    if (!enter_private_mount_namespace(why_)) {
        return;
    }
    if (::mount(directory_.c_str(), directory_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        failed("bind mount");
        return;
    }
    if (::mount(nullptr, directory_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        failed("read-only remount");
        ::umount2(directory_.c_str(), MNT_DETACH);
        return;
    }
    mounted_ = true;
}

Read_only_mount::~Read_only_mount()
{
    if (mounted_) {
        ::umount2(directory_.c_str(), MNT_DETACH);
    }
}

}  // namespace testing
}  // namespace flashtally
