#pragma once

#include "test/support/target_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace flashtally {
namespace testing {

// A child process with its stdout and stderr read through pipes; every wait is bounded.
class Child_process {
public:
    explicit Child_process(const std::vector<std::string>& argv)
    {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        const std::vector<std::string> command = target_command(argv);
        std::vector<char*> args;
        for (const auto& arg : command) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0) {
            close(out_);
            close(err_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~Child_process()
    {
        if (!exited_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        close(out_);
        close(err_);
    }

    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    // The next line of stdout, or false when none arrives in time.
    bool read_line(std::string& line, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto newline = out_text_.find('\n');
            if (newline != std::string::npos) {
                line = out_text_.substr(0, newline);
                out_text_.erase(0, newline + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(out_, out_text_, left)) {
                return false;
            }
        }
    }

    void signal(int number) { kill(pid_, number); }

    // Exit status, or -1 after killing a child that did not end in time; collects the rest of its output.
    int wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            drain();
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                drain();
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                exited_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    static bool read_some(int fd, std::string& text, std::chrono::milliseconds timeout)
    {
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count <= 0) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    void drain()
    {
        while (read_some(out_, out_text_, std::chrono::milliseconds(0))) {
        }
        while (read_some(err_, err_text_, std::chrono::milliseconds(0))) {
        }
    }

    pid_t pid_{0};
    int out_{-1};
    int err_{-1};
    bool exited_{false};
    std::string out_text_;
    std::string err_text_;
};

}  // namespace testing
}  // namespace flashtally
