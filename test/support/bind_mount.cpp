#include "test/support/bind_mount.hpp"

#include "test/support/private_mount_namespace.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace flashtally {
namespace testing {

Bind_mount::Bind_mount(const std::string& source, const std::string& target) : target_(target)
{
    if (!enter_private_mount_namespace(why_)) {
        return;
    }
    if (::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why_ = std::string("bind mount: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

Bind_mount::~Bind_mount()
{
    if (mounted_) {
        ::umount2(target_.c_str(), MNT_DETACH);
    }
}

}  // namespace testing
}  // namespace flashtally
