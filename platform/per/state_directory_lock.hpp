#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace ara {
namespace per {

// The lock of a state directory: the file "flashtally.lock" in it, locked for as long as the object lives, so
// that one process at a time works on the storages there. The holder's process id is in the file and, more
// reliably, in the lock itself (another process can ask for it even when the file could not be written).
class State_directory_lock {
public:
    // Another process holds the lock; what() names it, the directory and the lock file. The holder is -1 for a
    // process that this one cannot see (another pid namespace).
    class Held_elsewhere : public std::runtime_error {
    public:
        Held_elsewhere(const std::string& what, pid_t holder) : std::runtime_error(what), holder_(holder) {}
        pid_t holder() const noexcept { return holder_; }

    private:
        pid_t holder_;
    };

    enum class Hold {
        // Locked for writing: no other process can lock the directory.
        kExclusive,
        // The directory is read-only or not writable: an existing lock file is locked for reading, which still
        // keeps a process that can write the directory from taking it.
        kShared,
        // Neither was possible (see problem()); nothing is locked.
        kNone,
    };

    static constexpr const char* file_name = "flashtally.lock";

    // Creates the directory (mode 0700) and the lock file as needed. Throws Held_elsewhere when another
    // process holds the lock; any other failure leaves the object without a lock (kNone).
    explicit State_directory_lock(const std::string& directory);
    ~State_directory_lock();
    State_directory_lock(const State_directory_lock&) = delete;
    State_directory_lock& operator=(const State_directory_lock&) = delete;

    Hold hold() const noexcept { return hold_; }
    // Why the lock is not exclusive; empty when it is.
    const std::string& problem() const noexcept { return problem_; }
    const std::string& path() const noexcept { return path_; }

private:
    void lock_for_writing(int descriptor);
    void lock_for_reading(int descriptor);
    [[noreturn]] void throw_held(pid_t holder);

    std::string directory_;
    std::string path_;
    int descriptor_{-1};
    Hold hold_{Hold::kNone};
    std::string problem_;
};

}  // namespace per
}  // namespace ara
