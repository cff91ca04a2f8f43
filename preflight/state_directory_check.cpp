#include "preflight/state_directory_check.hpp"

#include "platform/per/state_directory_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace flashtally {
namespace preflight {

namespace {

constexpr const char* in_memory =
    "the daemon warns, keeps its bookings in memory only and tries again after each periodic log";

std::string reason(int error) { return std::strerror(error); }

// The nearest folder above the path that is there: the one the daemon's start would create the rest in.
std::string existing_parent(const std::string& path)
{
    std::string parent = path;
    for (;;) {
        const std::size_t slash = parent.find_last_of('/');
        parent = slash == std::string::npos || slash == 0 ? "/" : parent.substr(0, slash);
        if (parent == "/" || ::access(parent.c_str(), F_OK) == 0) {
            return parent;
        }
    }
}

}  // namespace

State_directory_check::State_directory_check(std::string directory) : directory_(std::move(directory)) {}

void State_directory_check::check(Findings& findings) const
{
    struct stat status {};
    if (::stat(directory_.c_str(), &status) != 0) {
        const int error = errno;
        if (error == EACCES) {
            findings.add(Severity::kNote, directory_, "",
                         "cannot be looked at by this user (" + reason(error) +
                             "); run the check as root or as the daemon's user");
            return;
        }
        if (error != ENOENT) {
            findings.add(Severity::kWarn, directory_, "", "cannot be used (" + reason(error) + "); " + in_memory);
            return;
        }
        const std::string parent = existing_parent(directory_);
        struct stat parent_status {};
        if (::stat(parent.c_str(), &parent_status) == 0 && S_ISDIR(parent_status.st_mode) &&
            ::access(parent.c_str(), W_OK | X_OK) == 0) {
            findings.add(Severity::kNote, directory_, "", "does not exist yet; the daemon's start makes it");
            return;
        }
        findings.add(Severity::kWarn, directory_, "",
                     "does not exist and cannot be made in " + parent + " by this user; " + in_memory +
                         ", without the guard against a second daemon");
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        findings.add(Severity::kWarn, directory_, "", "is not a directory; " + std::string(in_memory));
        return;
    }
    const bool writable = ::access(directory_.c_str(), W_OK | X_OK) == 0;
    if (!writable) {
        findings.add(Severity::kWarn, directory_, "",
                     "is not writable by this user (" + reason(errno) + "); " + in_memory);
    }
    check_lock(writable, findings);
}

void State_directory_check::check_lock(bool writable, Findings& findings) const
{
    const std::string path = directory_ + "/" + ara::per::State_directory_lock::file_name;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ENOENT && !writable) {
            findings.add(Severity::kWarn, path, "",
                         "does not exist and cannot be made; the daemon runs without the guard against a second "
                         "daemon on this directory");
        }
        return;
    }
    // Asked, never taken: who would keep a daemon from locking the whole file.
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    const bool asked = ::fcntl(descriptor, F_GETLK, &request) == 0;
    ::close(descriptor);
    if (!asked || request.l_type == F_UNLCK) {
        return;
    }
    const std::string holder = request.l_pid > 0 ? "process " + std::to_string(request.l_pid)
                                                 : std::string("a process of another pid namespace");
    findings.add(Severity::kNote, path, "",
                 "held by " + holder +
                     ", most likely the running daemon; a second one would end at once with exit status 1 "
                     "(systemctl restart stops the first one before it starts)");
}

}  // namespace preflight
}  // namespace flashtally
