#include "platform/log/src/console_sink.hpp"

#include "platform/signals/stop_signals_blocked.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>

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

}  // namespace

Console_sink::Console_sink(std::FILE* stream, Console_kind kind) : stream_(stream), kind_(kind) {}

Console_sink::~Console_sink()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        flush_locked();
    }
    collected_.notify_all();
    if (flusher_.joinable()) {
        flusher_.join();
    }
}

void Console_sink::write(const std::string& line, LogLevel level)
{
    bool wake_flusher = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind_ == Console_kind::journal) {
            std::fputs(journal_priority(level), stream_);
        }
        std::fwrite(line.data(), 1, line.size(), stream_);
        const bool urgent = level != LogLevel::kOff && level <= LogLevel::kWarn;
        if (kind_ != Console_kind::other || urgent) {
            flush_locked();
            return;
        }
        if (!pending_) {
            pending_ = true;
            wake_flusher = flusher_idle_;
            if (!flusher_.joinable()) {
                // The stop signals belong to the main thread.
                const ::platform::Stop_signals_blocked blocked;
                flusher_ = std::thread([this] { run_flusher(); });
            }
        }
    }
    if (wake_flusher) {
        collected_.notify_one();
    }
}

void Console_sink::flush()
{
    std::lock_guard<std::mutex> lock(mutex_);
    flush_locked();
}

void Console_sink::flush_locked()
{
    std::fflush(stream_);
    pending_ = false;
}

void Console_sink::run_flusher()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        flusher_idle_ = true;
        collected_.wait(lock, [this] { return pending_ || stopping_; });
        flusher_idle_ = false;
        if (stopping_) {
            break;
        }
        // A relative sleep, not a deadline on the clock: a clock set forward or sped up must not hold lines back.
        lock.unlock();
        std::this_thread::sleep_for(flush_interval);
        lock.lock();
        // A line at Warn or above may have written everything in the meantime.
        if (pending_) {
            flush_locked();
        }
    }
}

}  // namespace detail
}  // namespace log
}  // namespace ara
