#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <string>
#include <vector>

namespace flashtally {
namespace test {

// A child process started from a binary; killed (SIGKILL) at the latest when this object goes.
class Peer_process {
public:
    // With merge_errors, the child's standard error joins its output.
    Peer_process(const std::string& binary, const std::vector<std::string>& arguments, bool merge_errors = false);
    ~Peer_process();

    Peer_process(const Peer_process&) = delete;
    Peer_process& operator=(const Peer_process&) = delete;

    // True once the child printed the line "ready" within the timeout.
    bool wait_ready(std::chrono::milliseconds timeout) { return wait_for_output("ready\n", timeout); }
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    // The signal (SIGTERM unless given) and wait; the exit status, or -1 when it had to be killed.
    int stop(std::chrono::milliseconds timeout, int signal_number = SIGTERM);
    // SIGKILL without any chance to clean up, and wait.
    void kill_hard();
    pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_{-1};
    int output_{-1};
    std::string seen_;
};

}  // namespace test
}  // namespace flashtally
