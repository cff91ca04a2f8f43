#pragma once

#include "platform/log/log_level.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace ara {
namespace log {
namespace detail {

// Where the console's lines end up, as far as writing them out is concerned.
enum class Console_kind {
    terminal,  // someone may be watching: every line at once
    journal,   // the journal's stream (JOURNAL_STREAM names the descriptor): every line at once
    other,     // a file or a pipe: lines are collected
};

// The kind of the open descriptor; JOURNAL_STREAM is the systemd variable "<device>:<inode>" (null: not set).
Console_kind console_kind(int descriptor, const char* journal_stream);

// The console back end on a stdio stream. To a terminal or the journal every line is written and flushed at once;
// in the journal each line starts with its syslog priority as sd-daemon(3) has it ("<3>" error ... "<7>" debug),
// so that journalctl -p can select by level.
// Otherwise the lines collect in the stream's buffer and are written out
// - at once with a line at Warn level or above, together with every line before it,
// - at the latest flush_interval after the first line not yet written, by a thread that sleeps while nothing waits,
// - whenever the stream's buffer is full, and at exit.
// So a crash or SIGKILL can lose at most the Info, Debug and Verbose lines of the last flush_interval; Warn, Error
// and Fatal lines are never held back.
class Console_sink {
public:
    static constexpr std::chrono::milliseconds flush_interval{100};

    Console_sink(std::FILE* stream, Console_kind kind);
    // Never destroyed while the process runs (the registry lives until exit); flush_at_exit() covers the end.
    ~Console_sink();

    Console_sink(const Console_sink&) = delete;
    Console_sink& operator=(const Console_sink&) = delete;

    void write(const std::string& line, LogLevel level);
    // Writes out whatever is collected.
    void flush();

    Console_kind kind() const noexcept { return kind_; }

private:
    void flush_locked();
    void run_flusher();

    std::FILE* stream_;
    const Console_kind kind_;
    std::mutex mutex_;
    std::condition_variable collected_;
    // Lines are in the stream's buffer that have not been written out yet.
    bool pending_{false};
    // The flusher waits for a first line, not for a deadline: only then does a line need to wake it.
    bool flusher_idle_{false};
    bool stopping_{false};
    std::thread flusher_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
