#pragma once

#include "test/support/free_port.hpp"
#include "test/support/target_program.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace flashtally {
namespace testing {

// One run of an executable with its output in a file; killed when the object goes.
class Sim_process {
public:
    Sim_process(const std::string& program, const std::vector<std::string>& arguments, std::string output_path)
        : output_path_(std::move(output_path))
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all = target_command(all);
        std::vector<char*> argv;
        for (auto& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // The child must get the stop signals even if this thread blocks them.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const int result = posix_spawn(&pid_, all.front().c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0) {
            throw std::runtime_error("cannot start " + program);
        }
    }

    ~Sim_process()
    {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait_for_exit(std::chrono::seconds(5));
        }
    }

    Sim_process(const Sim_process&) = delete;
    Sim_process& operator=(const Sim_process&) = delete;

    void signal(int signal_number) const { ::kill(pid_, signal_number); }

    // The exit status, or -1 when it has not ended in time (or ended by a signal: 128 + signal).
    int wait_for_exit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }

    bool running() const { return !exited_; }

    std::string output() const
    {
        std::ifstream file(output_path_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the output holds the text.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string output_path_;
    pid_t pid_{0};
    bool exited_{false};
    int status_{-1};
};

}  // namespace testing
}  // namespace flashtally
