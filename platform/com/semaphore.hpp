#pragma once

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

namespace tov {
namespace com {

// A POSIX semaphore of one process: a post wakes a waiter with one futex call, and only when one sleeps; the waiter
// has no mutex to take back afterwards, as it would after a condition variable.
class Semaphore {
public:
    Semaphore()
    {
        if (::sem_init(&semaphore_, 0, 0) != 0) {
            throw std::system_error(errno, std::generic_category(), "sem_init");
        }
    }
    ~Semaphore() { ::sem_destroy(&semaphore_); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void post() noexcept { ::sem_post(&semaphore_); }

    void wait() noexcept
    {
        while (::sem_wait(&semaphore_) != 0 && errno == EINTR) {
        }
    }

    // False when the deadline passed first.
    bool wait_until(std::chrono::steady_clock::time_point deadline) noexcept
    {
        const auto since_epoch = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        timespec until{};
        until.tv_sec = static_cast<std::time_t>(seconds.count());
        until.tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
        for (;;) {
            // steady_clock is CLOCK_MONOTONIC on Linux.
            if (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &until) == 0) {
                return true;
            }
            if (errno != EINTR) {
                return false;
            }
        }
    }

private:
    sem_t semaphore_;
};

}  // namespace com
}  // namespace tov
