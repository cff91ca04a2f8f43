#pragma once

#include "platform/log/log_level.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ara {
namespace log {
namespace detail {

// Where the console's lines end up, as far as writing them out is concerned.
enum class Console_kind {
    terminal,  // someone may be watching: every line at once
    journal,   // the journal's stream (JOURNAL_STREAM names the descriptor): lines are collected, with priorities
    other,     // a file or a pipe: lines are collected
};

// The kind of the open descriptor; JOURNAL_STREAM is the systemd variable "<device>:<inode>" (null: not set).
Console_kind console_kind(int descriptor, const char* journal_stream);

// The console back end on a stdio stream. To a terminal every line is written at once. In the journal each line
// starts with its syslog priority as sd-daemon(3) has it ("<3>" error ... "<7>" debug), so that journalctl -p can
// select by level. To the journal and anything else the lines collect in the stream's buffer and are written out,
// many in one write:
// - a line at Warn level or above at once, together with every line before it, by the thread that logs it;
// - a line at Warn or above that follows another one within burst_gap belongs to a burst: its lines collect (the
//   stream writes out each full buffer by itself) and a thread of the sink, woken at once, writes out the rest as
//   soon as the burst pauses for burst_gap, so that a burst costs a write per buffer instead of one a line;
// - Info, Debug and Verbose lines at the latest flush_interval after the first line not yet written, by that
//   thread, which sleeps while nothing waits;
// - once the stream's buffer is half full, by that thread, woken at once; whenever the buffer is full anyway, and at
//   exit. That thread writes out without holding up the threads that log: their lines follow what it writes;
// - and when the process crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, std::terminate), before it ends.
// So a crash loses none of them; SIGKILL can lose the Info, Debug and Verbose lines of the last flush_interval and
// the last lines of a burst of warnings, those of its last burst_gap at most.
class Console_sink {
public:
    static constexpr std::chrono::milliseconds flush_interval{100};
    static constexpr std::chrono::microseconds burst_gap{1000};
    // What collects in the stream before it is written out by itself.
    static constexpr std::size_t collect_buffer_bytes = 64 * 1024;

    Console_sink(std::FILE* stream, Console_kind kind);
    // Never destroyed while the process runs (the registry lives until exit); flush_at_exit() covers the end.
    ~Console_sink();

    Console_sink(const Console_sink&) = delete;
    Console_sink& operator=(const Console_sink&) = delete;

    void write(std::string_view line, LogLevel level);
    // Writes out whatever is collected.
    void flush();

    Console_kind kind() const noexcept { return kind_; }

    // What a crash does before the process ends: writes out the collected lines. From a signal handler: it waits
    // for no lock without bound.
    void write_out_at_crash() noexcept;
    // The same from std::terminate, whose thread may wait for the stream's lock.
    void write_out_before_terminate() noexcept;

private:
    // Waits while the flusher writes the stream out.
    void flush_locked(std::unique_lock<std::mutex>& lock);
    // The flusher's: writes the stream out without holding the lock; lines logged meanwhile are held and follow.
    void write_out_unlocked(std::unique_lock<std::mutex>& lock);
    void write_out_held() noexcept;
    // At the end of the process: takes the lock once the flusher is not writing out, and keeps it, so that the
    // flusher writes nothing more; false when that could not be had within a bound (the thread that holds the lock
    // may be the one that ended the process).
    bool stop_flusher_writing() noexcept;
    void start_flusher();
    void wake_flusher();
    // Waits until woken or until the timeout has passed (negative: no timeout). A relative wait that the kernel
    // measures: a clock set forward or sped up must not hold lines back.
    void wait_for_wakeup(std::chrono::microseconds timeout);
    void run_flusher();

    std::FILE* stream_;
    const Console_kind kind_;
    std::mutex mutex_;
    // Lines are in the stream's buffer that have not been written out yet.
    bool pending_{false};
    // A line of a burst waits: the flusher writes at once.
    bool urgent_{false};
    // The stream is half full: the flusher writes it out at once, so that no thread that logs has to.
    bool write_out_wanted_{false};
    // The flusher writes the stream out without the lock; lines logged meanwhile wait in held_.
    bool writing_out_{false};
    std::string held_;
    std::condition_variable written_out_;
    std::chrono::steady_clock::time_point last_urgent_{};
    // What the flusher waits for: a first line wakes it from waiting for one, a burst from either wait; while it
    // waits for a burst to pause, nothing wakes it.
    enum class Flusher_wait { none, first_line, interval, pause };
    Flusher_wait flusher_waits_{Flusher_wait::none};
    bool stopping_{false};
    // Wakes the flusher (an eventfd).
    int wakeup_{-1};
    std::thread flusher_;
    // The stream's buffer where lines are collected.
    std::unique_ptr<char[]> collected_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
