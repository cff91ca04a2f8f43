#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_stream.hpp"
#include "platform/log/logger.hpp"

#include <string>

namespace ara {
namespace log {

// Sets the application identity, the default level and the back ends
// (LogMode flags). Takes effect once; later calls are ignored.
void InitLogging(std::string app_id, std::string app_description, LogLevel app_default_level, LogMode log_mode,
                 std::string directory_path);

// Returns the logger of the context; the same id always yields the same context.
Logger& CreateLogger(std::string context_id, std::string context_description);

// Streams on the application's default context.
LogStream LogFatal();
LogStream LogError();
LogStream LogWarn();
LogStream LogInfo();
LogStream LogDebug();
LogStream LogVerbose();

}  // namespace log
}  // namespace ara
