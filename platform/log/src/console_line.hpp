#pragma once

#include "platform/log/log_level.hpp"

#include <memory_resource>
#include <string>
#include <string_view>

namespace ara {
namespace log {
namespace detail {

// Appends the console's line of a message: "<local time> <app id> <context id> <level> <pieces>\n", the time as
// "2025-03-01 10:15:02.417300", the pieces (packed as the stream packs them) joined by single spaces as
// Log_record::text() joins them, numbers in decimal.
void append_console_line(std::pmr::string& line, std::string_view app_id, std::string_view context_id, LogLevel level,
                         std::string_view pieces);

}  // namespace detail
}  // namespace log
}  // namespace ara
