#pragma once

#include "platform/log/log_level.hpp"

#include <string>

namespace ara {
namespace log {

class LogStream;

namespace detail {
struct Context;
}

// A log context. Loggers are created by CreateLogger and stay valid for the
// life of the process; copies refer to the same context.
class Logger {
public:
    explicit Logger(detail::Context& context) noexcept;

    LogStream LogFatal() const;
    LogStream LogError() const;
    LogStream LogWarn() const;
    LogStream LogInfo() const;
    LogStream LogDebug() const;
    LogStream LogVerbose() const;
    LogStream WithLevel(LogLevel level) const;

    bool IsLogEnabled(LogLevel level) const noexcept;

    const std::string& context_id() const noexcept;
    detail::Context& context() const noexcept { return *context_; }

private:
    detail::Context* context_;
};

}  // namespace log
}  // namespace ara
