#include "platform/log/src/console_sink.hpp"

#include "platform/signals/platform_thread.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>

namespace ara {
namespace log {
namespace detail {

Console_kind console_kind(int descriptor, const char* journal_stream)
{
    if (::isatty(descriptor) == 1) {
        return Console_kind::terminal;
    }
    struct stat status {};
    if (journal_stream != nullptr && ::fstat(descriptor, &status) == 0) {
        std::uintmax_t device = 0;
        std::uintmax_t inode = 0;
        char rest = '\0';
        if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) == 2 &&
            device == static_cast<std::uintmax_t>(status.st_dev) &&
            inode == static_cast<std::uintmax_t>(status.st_ino)) {
            return Console_kind::journal;
        }
    }
    return Console_kind::other;
}

namespace {

// The journal reads a line's priority from this prefix and shows the line without it.
const char* journal_priority(LogLevel level)
{
    switch (level) {
    case LogLevel::kFatal: return "<2>";
    case LogLevel::kError: return "<3>";
    case LogLevel::kWarn: return "<4>";
    case LogLevel::kInfo: return "<6>";
    case LogLevel::kDebug:
    case LogLevel::kVerbose:
    case LogLevel::kOff: break;
    }
    return "<7>";
}

// The sink whose lines a crash writes out: the one whose flusher started last.
std::atomic<Console_sink*> crash_sink{nullptr};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction previous_actions[std::size(crash_signals)];
std::terminate_handler previous_terminate = nullptr;

void on_crash_signal(int signal_number, siginfo_t* info, void* /*context*/)
{
    if (Console_sink* sink = crash_sink.exchange(nullptr)) {
        sink->write_out_at_crash();
    }
    for (std::size_t index = 0; index < std::size(crash_signals); ++index) {
        if (crash_signals[index] == signal_number) {
            ::sigaction(signal_number, &previous_actions[index], nullptr);
        }
    }
    // A fault recurs when the instruction is retried, now under the handling that was there before; a signal that
    // was sent is sent again, to arrive once this handler has returned.
    if (info == nullptr || info->si_code <= 0) {
        ::raise(signal_number);
    }
}

[[noreturn]] void on_terminate()
{
    if (Console_sink* sink = crash_sink.exchange(nullptr)) {
        sink->write_out_before_terminate();
    }
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

void install_crash_handlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (std::size_t index = 0; index < std::size(crash_signals); ++index) {
            struct sigaction action {};
            action.sa_sigaction = &on_crash_signal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(crash_signals[index], &action, &previous_actions[index]);
        }
        previous_terminate = std::set_terminate(&on_terminate);
    });
}

}  // namespace

Console_sink::Console_sink(std::FILE* stream, Console_kind kind) : stream_(stream), kind_(kind)
{
    if (kind_ != Console_kind::terminal) {
        // The stream's own buffer (a page) fills within a DID read at the default level, and each full one is a
        // write on the thread that logs; this one lasts for dozens of reads.
        collected_ = std::make_unique<char[]>(collect_buffer_bytes);
        std::setvbuf(stream_, collected_.get(), _IOFBF, collect_buffer_bytes);
    }
}

Console_sink::~Console_sink()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        flush_locked(lock);
    }
    if (flusher_.joinable()) {
        wake_flusher();
        flusher_.join();
    }
    Console_sink* self = this;
    crash_sink.compare_exchange_strong(self, nullptr);
    if (collected_) {
        // The stream may outlive the sink; it lets go of the buffer, which is empty now.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    if (wakeup_ >= 0) {
        ::close(wakeup_);
    }
}

void Console_sink::write(std::string_view line, LogLevel level)
{
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (writing_out_) {
            // The flusher writes the stream out meanwhile; the line follows it.
            if (kind_ == Console_kind::journal) {
                held_ += journal_priority(level);
            }
            held_ += line;
        } else {
            if (kind_ == Console_kind::journal) {
                std::fputs(journal_priority(level), stream_);
            }
            std::fwrite(line.data(), 1, line.size(), stream_);
        }
        if (kind_ == Console_kind::terminal) {
            flush_locked(lock);
            return;
        }
        // A stream half full is written out by the flusher, not by the thread that happens to fill it.
        if (!writing_out_ && !write_out_wanted_ && ::__fpending(stream_) >= collect_buffer_bytes / 2 &&
            flusher_.joinable()) {
            write_out_wanted_ = true;
            wake = true;
        }
        if (level != LogLevel::kOff && level <= LogLevel::kWarn) {
            const auto now = std::chrono::steady_clock::now();
            const bool in_burst = now - last_urgent_ < burst_gap;
            last_urgent_ = now;
            if (!in_burst) {
                flush_locked(lock);
                return;
            }
            // The flusher writes it out with the rest of the burst; it is woken unless it already waits for the
            // burst to pause.
            urgent_ = true;
            wake = wake || flusher_waits_ == Flusher_wait::first_line || flusher_waits_ == Flusher_wait::interval;
        } else if (pending_) {
            if (wake) {
                lock.unlock();
                wake_flusher();
            }
            return;
        } else {
            wake = wake || flusher_waits_ == Flusher_wait::first_line;
        }
        pending_ = true;
        if (!flusher_.joinable()) {
            start_flusher();
            wake = false;
        }
    }
    if (wake) {
        wake_flusher();
    }
}

void Console_sink::flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    flush_locked(lock);
}

void Console_sink::flush_locked(std::unique_lock<std::mutex>& lock)
{
    // What the flusher writes out comes first.
    written_out_.wait(lock, [this] { return !writing_out_; });
    std::fflush(stream_);
    pending_ = false;
    urgent_ = false;
}

void Console_sink::write_out_unlocked(std::unique_lock<std::mutex>& lock)
{
    write_out_wanted_ = false;
    writing_out_ = true;
    lock.unlock();
    std::fflush(stream_);
    lock.lock();
    writing_out_ = false;
    if (!held_.empty()) {
        std::fwrite(held_.data(), 1, held_.size(), stream_);
        held_.clear();
    }
    written_out_.notify_all();
}

namespace {

// How long the end of the process waits for the flusher, and for the stream's lock: a loaded machine may keep the
// flusher from the processor for a tenth of a second and more, and a line written twice misleads whoever reads it.
constexpr int end_attempts = 50000;
constexpr timespec end_pause{0, 100 * 1000};

}  // namespace

bool Console_sink::stop_flusher_writing() noexcept
{
    for (int attempt = 0; attempt < end_attempts; ++attempt) {
        if (mutex_.try_lock()) {
            if (!writing_out_) {
                // Every line is in the stream's buffer now (the flusher moves the held ones there before it lets
                // go), and with the lock kept the flusher moves nothing any more.
                return true;
            }
            mutex_.unlock();
        }
        ::nanosleep(&end_pause, nullptr);
    }
    return false;
}

void Console_sink::write_out_at_crash() noexcept
{
    // The flusher may be writing out right now: once it has finished, the rest is written once. The stream's lock is
    // never waited for without bound, though: the thread that holds it may be the one that crashed.
    const bool flusher_stopped = stop_flusher_writing();
    for (int attempt = 0; attempt < end_attempts; ++attempt) {
        if (::ftrylockfile(stream_) == 0) {
            ::fflush_unlocked(stream_);
            ::funlockfile(stream_);
            if (!flusher_stopped) {
                write_out_held();
            }
            return;
        }
        ::nanosleep(&end_pause, nullptr);
    }
    ::fflush_unlocked(stream_);
    if (!flusher_stopped) {
        write_out_held();
    }
}

void Console_sink::write_out_before_terminate() noexcept
{
    const bool flusher_stopped = stop_flusher_writing();
    std::fflush(stream_);
    if (!flusher_stopped) {
        write_out_held();
    }
}

void Console_sink::write_out_held() noexcept
{
    // The lines logged while the flusher wrote the stream out, if it was doing so; no lock is waited for.
    const char* text = held_.data();
    std::size_t left = held_.size();
    const int descriptor = ::fileno(stream_);
    while (left > 0) {
        const ssize_t written = ::write(descriptor, text, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void Console_sink::start_flusher()
{
    install_crash_handlers();
    crash_sink = this;
    wakeup_ = ::eventfd(0, EFD_CLOEXEC);
    flusher_ = ::platform::start_platform_thread("log-console", [this] { run_flusher(); });
}

void Console_sink::wake_flusher()
{
    if (wakeup_ < 0) {
        return;
    }
    const std::uint64_t one = 1;
    while (::write(wakeup_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void Console_sink::wait_for_wakeup(std::chrono::microseconds timeout)
{
    pollfd wakeup{wakeup_, POLLIN, 0};
    const timespec relative{static_cast<std::time_t>(timeout.count() / 1000000),
                            static_cast<long>(timeout.count() % 1000000 * 1000)};
    if (::ppoll(&wakeup, wakeup_ >= 0 ? 1 : 0, timeout.count() < 0 ? nullptr : &relative, nullptr) > 0) {
        std::uint64_t count = 0;
        while (::read(wakeup_, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
    }
}

void Console_sink::run_flusher()
{
    using std::chrono::microseconds;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (write_out_wanted_) {
            write_out_unlocked(lock);
            continue;
        }
        Flusher_wait wait = Flusher_wait::none;
        microseconds timeout{-1};
        if (!pending_) {
            wait = Flusher_wait::first_line;
            // Without a way to be woken, it looks in steps of the interval.
            timeout = wakeup_ < 0 ? microseconds(flush_interval) : microseconds(-1);
        } else if (!urgent_) {
            wait = Flusher_wait::interval;
            timeout = flush_interval;
        } else {
            // A burst is written once it pauses: meanwhile its lines collect, and the stream writes out a full buffer
            // by itself, on the thread that logs.
            const auto quiet = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - last_urgent_);
            if (quiet < burst_gap) {
                wait = Flusher_wait::pause;
                timeout = burst_gap - quiet;
            }
        }
        if (wait != Flusher_wait::none) {
            flusher_waits_ = wait;
            lock.unlock();
            wait_for_wakeup(timeout);
            lock.lock();
            flusher_waits_ = Flusher_wait::none;
            // After the interval, unless a burst cut it short, the lines go out; otherwise look again.
            if (wait != Flusher_wait::interval || urgent_) {
                continue;
            }
        }
        // A line at Warn or above may have written everything in the meantime.
        if (pending_) {
            pending_ = false;
            urgent_ = false;
            write_out_unlocked(lock);
        }
    }
}

}  // namespace detail
}  // namespace log
}  // namespace ara
