#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {

using Clock = std::chrono::steady_clock;

// A program run in a session of its own, its output (stdout and stderr) in a file. Killed when the object goes.
class Child_process {
public:
    Child_process(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::string& output_path);
    ~Child_process();
    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output_path() const { return output_path_; }
    bool running();
    void send_signal(int signal_number) const;
    // The exit status, 128 + n for death by signal n; empty when the process has not ended within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // Everything the process has written so far, line by line.
    std::vector<std::string> output_lines() const;

private:
    pid_t pid_{-1};
    std::optional<int> exit_status_;
    std::string output_path_;
};

// Runs a program to its end, within the limit, with the variables on top of the test's environment, and returns
// its exit status and output.
struct Run_result {
    int exit_status{-1};
    std::string output;
};
Run_result run_to_end(const std::vector<std::string>& arguments, const std::string& output_path,
                      std::chrono::milliseconds limit, const std::map<std::string, std::string>& environment = {});

// The variables that preload the faketime shim and libfaketime into a program, on top of the given ones (the
// clock's settings). In a sanitizer build they let the preloaded libraries come before the sanitizer's runtime.
std::map<std::string, std::string> with_faked_clock(std::map<std::string, std::string> environment);

// Polls the file until a line contains the text; returns the line's index or empty after the limit.
std::optional<std::size_t> wait_for_line(const Child_process& process, const std::string& text,
                                         std::chrono::milliseconds limit, std::size_t from_line = 0);

// The index of the first line from from_line on that contains the text.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, const std::string& text,
                                     std::size_t from_line = 0);
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A directory of its own under /tmp, removed with everything in it.
class Temp_dir {
public:
    Temp_dir();
    ~Temp_dir();
    Temp_dir(const Temp_dir&) = delete;
    Temp_dir& operator=(const Temp_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace e2e
}  // namespace flashtally
