#pragma once

#include "platform/log/log_level.hpp"

#include <atomic>
#include <string>

namespace ara {
namespace log {
namespace detail {

// The remote back end's handle of a context.
struct Remote_context;

// One log context. Lives in the registry until the process ends.
struct Context {
    std::string id;
    std::string description;
    std::atomic<LogLevel> level{LogLevel::kVerbose};
    // Set once the remote back end has registered the context.
    std::atomic<Remote_context*> remote{nullptr};
};

}  // namespace detail
}  // namespace log
}  // namespace ara
