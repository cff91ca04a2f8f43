#include "test/platform_com/peer_process.hpp"

#include "test/support/target_program.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace flashtally {
namespace test {

Peer_process::Peer_process(const std::string& binary, const std::vector<std::string>& arguments, bool merge_errors)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    if (merge_errors) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    }
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<std::string> command{binary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command = flashtally::testing::target_command(command);
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int result = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = pipe_ends[0];
    if (result != 0) {
        ::close(output_);
        throw std::runtime_error("cannot start " + binary);
    }
}

Peer_process::~Peer_process()
{
    kill_hard();
    ::close(output_);
}

bool Peer_process::wait_for_output(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t got = ::read(output_, buffer, sizeof(buffer));
        if (got <= 0) {
            return false;
        }
        seen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

int Peer_process::stop(std::chrono::milliseconds timeout, int signal_number)
{
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, signal_number);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_hard();
    return -1;
}

void Peer_process::kill_hard()
{
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace test
}  // namespace flashtally
