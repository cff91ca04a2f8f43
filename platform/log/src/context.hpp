#pragma once

#include "platform/log/log_level.hpp"

#include <atomic>
#include <string>

namespace ara {
namespace log {
namespace detail {

// One log context. Lives in the registry until the process ends.
struct Context {
    std::string id;
    std::string description;
    std::atomic<LogLevel> level{LogLevel::kVerbose};
};

}  // namespace detail
}  // namespace log
}  // namespace ara
