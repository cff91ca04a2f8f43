#include "platform/log/logging.hpp"

#include "platform/log/log_capture.hpp"
#include "platform/log/src/log_registry.hpp"
#include "platform/log/src/packed_pieces.hpp"

#include <type_traits>
#include <utility>

namespace ara {
namespace log {

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kVerbose: return "verbose";
    case LogLevel::kOff: break;
    }
    return "off";
}

void append_text(std::string& text, const Log_piece& piece)
{
    std::visit(
        [&text](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                text += value;
            } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                text += std::to_string(static_cast<unsigned>(value));
            } else {
                text += std::to_string(value);
            }
        },
        piece);
}

std::string to_text(const Log_piece& piece)
{
    std::string text;
    append_text(text, piece);
    return text;
}

std::string Log_record::text() const
{
    std::string joined;
    for (const Log_piece& piece : pieces) {
        if (!joined.empty()) {
            joined += ' ';
        }
        append_text(joined, piece);
    }
    return joined;
}

void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_level, LogMode log_mode,
                 std::string directory_path)
{
    detail::Log_registry::instance().init(app_id, app_description, app_default_level, log_mode, directory_path);
}

Logger& CreateLogger(std::string context_id, std::string context_description)
{
    // Loggers are handed out by reference and live as long as their context.
    static std::mutex mutex;
    static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*loggers)[context_id];
    if (!slot) {
        slot = std::make_unique<Logger>(detail::Log_registry::instance().context(context_id, context_description));
    }
    return *slot;
}

namespace {
Logger default_logger() { return Logger(detail::Log_registry::instance().default_context()); }
}  // namespace

LogStream LogFatal() { return LogStream(LogLevel::kFatal, default_logger()); }
LogStream LogError() { return LogStream(LogLevel::kError, default_logger()); }
LogStream LogWarn() { return LogStream(LogLevel::kWarn, default_logger()); }
LogStream LogInfo() { return LogStream(LogLevel::kInfo, default_logger()); }
LogStream LogDebug() { return LogStream(LogLevel::kDebug, default_logger()); }
LogStream LogVerbose() { return LogStream(LogLevel::kVerbose, default_logger()); }

Logger::Logger(detail::Context& context) noexcept : context_(&context) {}

LogStream Logger::LogFatal() const { return LogStream(LogLevel::kFatal, *this); }
LogStream Logger::LogError() const { return LogStream(LogLevel::kError, *this); }
LogStream Logger::LogWarn() const { return LogStream(LogLevel::kWarn, *this); }
LogStream Logger::LogInfo() const { return LogStream(LogLevel::kInfo, *this); }
LogStream Logger::LogDebug() const { return LogStream(LogLevel::kDebug, *this); }
LogStream Logger::LogVerbose() const { return LogStream(LogLevel::kVerbose, *this); }
LogStream Logger::WithLevel(LogLevel level) const { return LogStream(level, *this); }

bool Logger::IsLogEnabled(LogLevel level) const noexcept
{
    return level != LogLevel::kOff && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(context_->level.load());
}

const std::string& Logger::context_id() const noexcept { return context_->id; }

LogStream::LogStream(LogLevel level, const Logger& logger)
    : level_(level),
      logger_(logger),
      enabled_(logger.IsLogEnabled(level)),
      memory_(room_, sizeof(room_)),
      packed_(&memory_)
{
    if (enabled_) {
        // All of the room at once: a message that outgrows it takes one buffer from the heap.
        packed_.reserve(inline_room - 16);
    }
}

LogStream::~LogStream()
{
    if (!enabled_) {
        return;
    }
    try {
        detail::Log_registry::instance().emit(logger_.context(), level_, std::string_view(packed_));
    } catch (...) {
        // A message that cannot be written is lost; logging never ends the process.
    }
}

LogStream& LogStream::operator<<(const char* text)
{
    if (enabled_) {
        detail::packed::append_text(packed_, text != nullptr ? std::string_view(text) : std::string_view());
    }
    return *this;
}

LogStream& LogStream::operator<<(const std::string& text)
{
    if (enabled_) {
        detail::packed::append_text(packed_, text);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::int64_t value)
{
    if (enabled_) {
        detail::packed::append_number(packed_, value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint8_t value)
{
    if (enabled_) {
        detail::packed::append_number(packed_, value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint32_t value)
{
    if (enabled_) {
        detail::packed::append_number(packed_, value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint64_t value)
{
    if (enabled_) {
        detail::packed::append_number(packed_, value);
    }
    return *this;
}

Log_capture::Log_capture() { detail::Log_registry::instance().attach(*this); }

Log_capture::~Log_capture() { detail::Log_registry::instance().detach(*this); }

std::vector<Log_record> Log_capture::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<Log_record> Log_capture::records(const std::string& context_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Log_record> selected;
    for (const Log_record& record : records_) {
        if (record.context_id == context_id) {
            selected.push_back(record);
        }
    }
    return selected;
}

void Log_capture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

void Log_capture::add(const Log_record& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
}

const std::string& default_context_id() { return detail::Log_registry::instance().default_context().id; }

}  // namespace log
}  // namespace ara
