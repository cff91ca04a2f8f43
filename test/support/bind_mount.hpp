#pragma once

#include <string>

namespace flashtally {
namespace testing {

// Puts the directory source in place of the directory target for the calling thread and the processes it starts
// later, in a mount namespace of its own (enter_private_mount_namespace), so that nothing outside sees it. Needs
// CAP_SYS_ADMIN; without it, available() is false and why() says what failed. The mount goes with the object.
class Bind_mount {
public:
    Bind_mount(const std::string& source, const std::string& target);
    ~Bind_mount();
    Bind_mount(const Bind_mount&) = delete;
    Bind_mount& operator=(const Bind_mount&) = delete;

    bool available() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string target_;
    bool mounted_{false};
    std::string why_;
};

}  // namespace testing
}  // namespace flashtally
