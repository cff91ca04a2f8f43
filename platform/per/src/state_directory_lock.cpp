#include "platform/per/state_directory_lock.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ara {
namespace per {

namespace {

// A process lock (fcntl), not flock: only these tell who holds them.
struct flock whole_file(short type)
{
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    return request;
}

// The process whose lock keeps this one from taking one of the type: 0 when none does, -1 when it is not in
// this pid namespace.
pid_t conflicting_holder(int descriptor, short type)
{
    struct flock request = whole_file(type);
    if (::fcntl(descriptor, F_GETLK, &request) != 0 || request.l_type == F_UNLCK) {
        return 0;
    }
    // F_GETLK reports such a holder as 0.
    return request.l_pid > 0 ? request.l_pid : -1;
}

// As the storage makes its directories: each missing one only for the owner.
void make_directories(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), S_IRWXU);
    }
    ::mkdir(path.c_str(), S_IRWXU);
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

State_directory_lock::State_directory_lock(const std::string& directory)
    : directory_(directory), path_(directory + "/" + file_name)
{
    make_directories(directory);
    const int writable = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (writable >= 0) {
        lock_for_writing(writable);
        return;
    }
    const int write_error = errno;
    const int readable = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (readable >= 0) {
        problem_ = "cannot write " + path_ + ": " + error_text(write_error);
        lock_for_reading(readable);
        return;
    }
    problem_ = "cannot create " + path_ + ": " + error_text(write_error);
}

State_directory_lock::~State_directory_lock()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void State_directory_lock::lock_for_writing(int descriptor)
{
    descriptor_ = descriptor;
    struct flock request = whole_file(F_WRLCK);
    // A holder that lets go between the two calls leaves no one to name: try again.
    for (int attempt = 0; ::fcntl(descriptor_, F_SETLK, &request) != 0; ++attempt) {
        const int error = errno;
        const pid_t holder = conflicting_holder(descriptor_, F_WRLCK);
        if ((error != EAGAIN && error != EACCES) || (holder == 0 && attempt >= 2)) {
            problem_ = "cannot lock " + path_ + ": " + error_text(error);
            return;
        }
        if (holder != 0) {
            throw_held(holder);
        }
    }
    hold_ = Hold::kExclusive;
    // For people who look; a write that fails loses nothing, the lock itself names its holder.
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool recorded = ::ftruncate(descriptor_, 0) == 0 &&
                          ::pwrite(descriptor_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(recorded);
}

void State_directory_lock::lock_for_reading(int descriptor)
{
    descriptor_ = descriptor;
    // A read lock goes along with other read locks: ask first whether anyone holds the directory at all.
    pid_t holder = conflicting_holder(descriptor_, F_WRLCK);
    if (holder != 0) {
        throw_held(holder);
    }
    struct flock request = whole_file(F_RDLCK);
    if (::fcntl(descriptor_, F_SETLK, &request) != 0) {
        const int error = errno;
        holder = conflicting_holder(descriptor_, F_RDLCK);
        if (holder != 0) {
            throw_held(holder);
        }
        problem_ += "; cannot lock it for reading: " + error_text(error);
        return;
    }
    hold_ = Hold::kShared;
}

void State_directory_lock::throw_held(pid_t holder)
{
    ::close(descriptor_);
    descriptor_ = -1;
    const std::string who = holder > 0 ? "process " + std::to_string(holder) : "a process of another pid namespace";
    throw Held_elsewhere("state directory " + directory_ + " is in use by " + who + " (lock file " + path_ + ")",
                         holder);
}

}  // namespace per
}  // namespace ara
