#pragma once

#include <cstdint>
#include <string>

namespace tov {
namespace com {
namespace log {

// The communication layer's logger. Levels are the numeric values of
// ara::log::LogLevel: 1 fatal .. 6 verbose.
class Generic_logger {
public:
    virtual ~Generic_logger() = default;
    virtual bool is_enabled(std::uint8_t level) const = 0;
    // Writes nothing for an empty text; a level outside 1..6 other than 5 is written at 5.
    virtual void log(const std::string& text, std::uint8_t level) const = 0;
};

}  // namespace log
}  // namespace com
}  // namespace tov
