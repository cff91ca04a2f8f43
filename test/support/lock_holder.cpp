#include "test/support/lock_holder.hpp"

#include "test/support/read_only_mount.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

namespace flashtally {
namespace testing {

namespace {

constexpr int report_limit_ms = 5000;

// The child's report: one byte, then a text. '0' + the hold and the lock's problem; 'h' and the refusal when another
// process holds the lock; 'x' and the reason when the child could not take its view of the directory.
void report(int channel, char code, const std::string& why)
{
    const std::string message = std::string(1, code) + why;
    const ssize_t written = ::write(channel, message.data(), message.size());
    static_cast<void>(written);
}

[[noreturn]] void hold_in_child(const std::string& directory, Lock_holder::View view, int channel, int release)
{
    std::optional<Read_only_mount> mount;
    if (view == Lock_holder::View::kReadOnly) {
        mount.emplace(directory);
        if (!mount->available()) {
            report(channel, 'x', mount->why());
            ::_exit(0);
        }
    }
    try {
        const ara::per::State_directory_lock lock(directory);
        report(channel, static_cast<char>('0' + static_cast<int>(lock.hold())), lock.problem());
        ::close(channel);
        // Holds the lock until the parent closes its end (or dies).
        char ignored = 0;
        while (::read(release, &ignored, 1) > 0) {
        }
    } catch (const std::exception& error) {
        report(channel, 'h', error.what());
    }
    ::_exit(0);
}

}  // namespace

Lock_holder::Lock_holder(const std::string& directory, View view)
{
    int report_pipe[2];
    int release_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0 || ::pipe2(release_pipe, O_CLOEXEC) != 0) {
        why_ = std::strerror(errno);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(report_pipe[0]);
        ::close(release_pipe[1]);
        hold_in_child(directory, view, report_pipe[1], release_pipe[0]);
    }
    ::close(report_pipe[1]);
    ::close(release_pipe[0]);
    release_ = release_pipe[1];
    pollfd readable{report_pipe[0], POLLIN, 0};
    char buffer[512] = {};
    ssize_t received = 0;
    if (pid_ > 0 && ::poll(&readable, 1, report_limit_ms) > 0) {
        received = ::read(report_pipe[0], buffer, sizeof(buffer) - 1);
    }
    ::close(report_pipe[0]);
    if (received <= 0) {
        why_ = "the lock holder did not report";
        return;
    }
    why_ = std::string(buffer + 1, static_cast<std::size_t>(received - 1));
    started_ = buffer[0] != 'x';
    if (buffer[0] >= '0' && buffer[0] <= '2') {
        hold_ = static_cast<ara::per::State_directory_lock::Hold>(buffer[0] - '0');
    }
}

Lock_holder::~Lock_holder()
{
    if (release_ >= 0) {
        ::close(release_);
    }
    if (pid_ <= 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace testing
}  // namespace flashtally
