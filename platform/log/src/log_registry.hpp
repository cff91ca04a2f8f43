#pragma once

#include "platform/log/log_capture.hpp"
#include "platform/log/log_level.hpp"
#include "platform/log/src/console_sink.hpp"
#include "platform/log/src/context.hpp"
#include "platform/log/src/dlt_backend.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// Process-wide state of the logging: the contexts, the active back ends and the
// test captures. Every operation is safe to call from any thread.
class Log_registry {
public:
    static Log_registry& instance();

    void init(const std::string& app_id, const std::string& app_description, LogLevel default_level, LogMode mode,
              const std::string& directory_path);
    Context& context(const std::string& id, const std::string& description);
    Context& default_context();

    // pieces: the message's pieces as the stream packs them (packed_pieces.hpp).
    void emit(const Context& context, LogLevel level, std::string_view pieces);
    void emit(const Context& context, LogLevel level, const std::vector<Log_piece>& pieces);

    void attach(Log_capture& capture);
    void detach(Log_capture& capture);

    // Writes out the console lines collected so far.
    void flush_console();

    // The console writes only messages at this level or above; the contexts' levels still decide what is
    // written at all.
    void set_console_level(LogLevel level) noexcept { console_level_ = level; }

private:
    Log_registry();
    // init() under the lock; returns the warning to write when the dlt-daemon cannot be reached.
    std::vector<Log_piece> start(const std::string& app_id, const std::string& app_description,
                                 LogLevel default_level, LogMode mode, const std::string& directory_path);
    static void flush_console_at_exit();
    // The warning that messages for the dlt-daemon were dropped.
    void report_dlt_drops(std::uint64_t dropped);

    std::mutex mutex_;
    bool initialised_{false};
    // Set once, by init(), and read by every message without the lock: the application id is never freed.
    std::atomic<const std::string*> app_id_;
    LogLevel default_level_{LogLevel::kVerbose};
    std::atomic<LogMode> mode_{LogMode::kConsole};
    std::map<std::string, std::unique_ptr<Context>> contexts_;
    Context* default_context_{nullptr};
    std::vector<Log_capture*> captures_;
    // captures_.size(), read without the lock: a message takes the lock only while a capture exists.
    std::atomic<std::size_t> capture_count_{0};
    Console_sink console_;
    std::atomic<LogLevel> console_level_{LogLevel::kVerbose};
    std::mutex file_mutex_;
    Dlt_backend dlt_;
    // File mode's log, "<directory>/<app id>.log"; stays open for the process.
    std::atomic<std::FILE*> log_file_{nullptr};
};

}  // namespace detail
}  // namespace log
}  // namespace ara
