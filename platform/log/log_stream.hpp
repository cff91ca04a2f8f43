#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_piece.hpp"
#include "platform/log/logger.hpp"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>

namespace ara {
namespace log {

// Collects the pieces of one message; the message is emitted when the stream
// is destroyed. A stream on a disabled level collects nothing.
class LogStream {
public:
    LogStream(LogLevel level, const Logger& logger);
    ~LogStream();

    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&&) = delete;
    LogStream& operator=(LogStream&&) = delete;

    LogStream& operator<<(const char* text);
    LogStream& operator<<(const std::string& text);
    LogStream& operator<<(std::int64_t value);
    LogStream& operator<<(std::uint8_t value);
    LogStream& operator<<(std::uint32_t value);
    LogStream& operator<<(std::uint64_t value);

private:
    LogLevel level_;
    Logger logger_;
    bool enabled_;
    // Room for the pieces of a usual message in the stream itself: most messages cost no allocation.
    static constexpr std::size_t inline_room = 512;
    char room_[inline_room];
    std::pmr::monotonic_buffer_resource memory_;
    // The pieces packed one after the other, each with its type; the back ends read them in place.
    std::pmr::string packed_;
};

}  // namespace log
}  // namespace ara
