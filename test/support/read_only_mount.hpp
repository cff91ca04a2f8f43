#pragma once

#include <string>

namespace flashtally {
namespace testing {

// Makes a directory read-only for the calling thread and the processes it starts later, the way a file system
// turns read-only: a read-only bind mount over it, in a mount namespace of the calling thread's own, so that
// nothing outside sees it. Writes below the directory then fail with EROFS, for root too. Needs CAP_SYS_ADMIN;
// without it, available() is false and why() says what failed. The mount goes with the object.
class Read_only_mount {
public:
    explicit Read_only_mount(const std::string& directory);
    ~Read_only_mount();
    Read_only_mount(const Read_only_mount&) = delete;
    Read_only_mount& operator=(const Read_only_mount&) = delete;

    bool available() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string directory_;
    bool mounted_{false};
    std::string why_;
};

}  // namespace testing
}  // namespace flashtally
