#include "platform/log/src/log_registry.hpp"

#include "platform/log/src/console_line.hpp"
#include "platform/log/src/packed_pieces.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory_resource>
#include <utility>

namespace ara {
namespace log {
namespace detail {
namespace {

// The application id before initialisation; like the one init() sets, never freed.
const std::string* initial_app_id()
{
    static const std::string* const id = new std::string("FTLY");
    return id;
}

}  // namespace

Log_registry& Log_registry::instance()
{
    // Never destroyed: threads may still log while static objects go away.
    static Log_registry* registry = new Log_registry();
    return *registry;
}

Log_registry::Log_registry()
    : app_id_(initial_app_id()), console_(stdout, console_kind(STDOUT_FILENO, std::getenv("JOURNAL_STREAM")))
{
    default_context_ = &context("MAIN", "Default context of the application");
    std::atexit(&Log_registry::flush_console_at_exit);
}

void Log_registry::flush_console_at_exit()
{
    // DLT has drained or given up by now (its exit handler runs first): the last drops go to the console.
    Log_registry& registry = instance();
    if (const std::uint64_t dropped = registry.dlt_.take_final_drop_report()) {
        registry.report_dlt_drops(dropped);
    }
    registry.flush_console();
}

void Log_registry::report_dlt_drops(std::uint64_t dropped)
{
    emit(*default_context_, LogLevel::kWarn,
         std::vector<Log_piece>{std::string("DLT: dropped"), dropped,
                                std::string("messages: the dlt-daemon did not take them in time")});
}

void Log_registry::flush_console() { console_.flush(); }

void Log_registry::init(const std::string& app_id, const std::string& app_description, LogLevel default_level,
                        LogMode mode, const std::string& directory_path)
{
    // Once, and only after the lock is released: emitting takes it again.
    const std::vector<Log_piece> unreachable = start(app_id, app_description, default_level, mode, directory_path);
    if (!unreachable.empty()) {
        emit(*default_context_, LogLevel::kWarn, unreachable);
    }
}

std::vector<Log_piece> Log_registry::start(const std::string& app_id, const std::string& app_description,
                                           LogLevel default_level, LogMode mode, const std::string& directory_path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (initialised_) {
        return {};
    }
    initialised_ = true;
    app_id_ = new std::string(app_id);
    default_level_ = default_level;
    mode_ = mode;
    for (auto& entry : contexts_) {
        entry.second->level = default_level;
    }
    if (has_mode(mode, LogMode::kFile) && !directory_path.empty()) {
        const std::string path = directory_path + "/" + app_id + ".log";
        log_file_ = std::fopen(path.c_str(), "ae");
    }
    if (has_mode(mode, LogMode::kRemote)) {
        dlt_.start(app_id, app_description);
        // Contexts created before initialisation are registered now.
        for (auto& entry : contexts_) {
            dlt_.add_context(*entry.second);
        }
        return dlt_.unreachable_daemon_warning();
    }
    return {};
}

Context& Log_registry::context(const std::string& id, const std::string& description)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = contexts_[id];
    if (!slot) {
        slot = std::make_unique<Context>();
        slot->id = id;
        slot->description = description;
        slot->level = default_level_;
        dlt_.add_context(*slot);
    }
    return *slot;
}

Context& Log_registry::default_context() { return *default_context_; }

void Log_registry::emit(const Context& context, LogLevel level, const std::vector<Log_piece>& pieces)
{
    emit(context, level, packed::pack(pieces));
}

void Log_registry::emit(const Context& context, LogLevel level, std::string_view pieces)
{
    // Written by the next message after the drops, not by the thread that sends to the dlt-daemon: that one must never
    // wait for room in its own queue.
    if (const std::uint64_t dropped = dlt_.take_drop_report()) {
        report_dlt_drops(dropped);
    }
    if (capture_count_.load() != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!captures_.empty()) {
            const Log_record record{context.id, level, packed::unpack(pieces)};
            for (Log_capture* capture : captures_) {
                capture->add(record);
            }
        }
    }
    const LogMode mode = mode_.load();
    const std::string& app_id = *app_id_.load();
    std::FILE* const log_file = log_file_.load();
    const bool to_console = has_mode(mode, LogMode::kConsole) &&
                            static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(console_level_.load());
    if (to_console || log_file != nullptr) {
        // Most lines fit on the stack: no allocation for them. Not a buffer kept per thread: messages written at
        // exit come after the thread's own objects are gone.
        char room[1024];
        std::pmr::monotonic_buffer_resource memory(room, sizeof(room));
        std::pmr::string line(&memory);
        line.reserve(sizeof(room) - 64);
        append_console_line(line, app_id, context.id, level, pieces);
        if (to_console) {
            console_.write(line, level);
        }
        if (log_file != nullptr) {
            std::lock_guard<std::mutex> lock(file_mutex_);
            std::fwrite(line.data(), 1, line.size(), log_file);
            std::fflush(log_file);
        }
    }
    // The remote back end copies the pieces into its queue for its thread.
    if (has_mode(mode, LogMode::kRemote)) {
        dlt_.write(context, level, pieces);
    }
}

void Log_registry::attach(Log_capture& capture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    captures_.push_back(&capture);
    capture_count_ = captures_.size();
}

void Log_registry::detach(Log_capture& capture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    captures_.erase(std::remove(captures_.begin(), captures_.end(), &capture), captures_.end());
    capture_count_ = captures_.size();
}

}  // namespace detail
}  // namespace log
}  // namespace ara
