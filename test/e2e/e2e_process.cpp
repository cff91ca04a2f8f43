#include "test/e2e/e2e_process.hpp"

#include "test/support/target_program.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace flashtally {
namespace e2e {

namespace {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& entry : overrides) {
        merged[entry.first] = entry.second;
    }
    std::vector<std::string> result;
    for (const auto& entry : merged) {
        result.push_back(entry.first + "=" + entry.second);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

int decode_status(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

Child_process::Child_process(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment, const std::string& output_path)
    : output_path_(output_path)
{
    if (arguments.empty()) {
        throw std::invalid_argument("no program to run");
    }
    // Everything the child needs is prepared here: between fork and exec only async-signal-safe calls are made.
    std::map<std::string, std::string> own_environment = environment;
    std::vector<std::string> argument_texts = flashtally::testing::target_command(arguments, own_environment);
    std::vector<std::string> environment_texts = environment_with(own_environment);
    std::vector<char*> argv = pointers(argument_texts);
    std::vector<char*> envp = pointers(environment_texts);
    const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        throw std::runtime_error("cannot open " + output_path + ": " + std::strerror(errno));
    }
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Signals ignored or blocked by the test runner must not leak into the program under test.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal_number : {SIGINT, SIGTERM, SIGABRT, SIGPIPE}) {
            signal(signal_number, SIG_DFL);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
}

Child_process::~Child_process()
{
    if (running()) {
        kill(pid_, SIGKILL);
        wait_for_exit(std::chrono::seconds(5));
    }
}

bool Child_process::running()
{
    if (exit_status_) {
        return false;
    }
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
        exit_status_ = decode_status(status);
        return false;
    }
    return ended == 0;
}

void Child_process::send_signal(int signal_number) const
{
    kill(pid_, signal_number);
}

std::optional<int> Child_process::wait_for_exit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (running()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status_;
}

std::vector<std::string> Child_process::output_lines() const
{
    return split_lines(read_file(output_path_));
}

Run_result run_to_end(const std::vector<std::string>& arguments, const std::string& output_path,
                      std::chrono::milliseconds limit, const std::map<std::string, std::string>& environment)
{
    std::filesystem::remove(output_path);
    Child_process process(arguments, environment, output_path);
    Run_result result;
    const std::optional<int> status = process.wait_for_exit(limit);
    result.exit_status = status ? *status : -1;
    result.output = read_file(output_path);
    return result;
}

std::map<std::string, std::string> with_faked_clock(std::map<std::string, std::string> environment)
{
    environment["LD_PRELOAD"] = std::string(FAKETIME_SHIM_PATH) + " " + LIBFAKETIME_PATH;
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    environment["ASAN_OPTIONS"] =
        std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
    return environment;
}

std::optional<std::size_t> wait_for_line(const Child_process& process, const std::string& text,
                                         std::chrono::milliseconds limit, std::size_t from_line)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        const std::optional<std::size_t> found = find_line(process.output_lines(), text, from_line);
        if (found || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::size_t> find_line(const std::vector<std::string>& lines, const std::string& text,
                                     std::size_t from_line)
{
    for (std::size_t index = from_line; index < lines.size(); ++index) {
        if (lines[index].find(text) != std::string::npos) {
            return index;
        }
    }
    return std::nullopt;
}

std::size_t count_lines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    // Replaced in one step: other tests' processes read the shared configuration folder at any moment.
    const std::string staged = path + ".new." + std::to_string(getpid());
    {
        std::ofstream stream(staged, std::ios::binary | std::ios::trunc);
        stream << content;
        stream.flush();
        if (!stream) {
            throw std::runtime_error("cannot write " + staged);
        }
    }
    if (std::rename(staged.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + path + ": " + std::strerror(errno));
    }
}

Temp_dir::Temp_dir()
{
    char name[] = "/tmp/flashtally-e2e-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp failed: ") + std::strerror(errno));
    }
    path_ = name;
}

Temp_dir::~Temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace e2e
}  // namespace flashtally
