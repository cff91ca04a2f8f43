#include "app/init_ara_logging.hpp"

#include "platform/log/logging.hpp"

namespace flashtally {

void init_ara_logging() noexcept
{
    try {
        ara::log::InitLogging("FTLY", "flashtally", ara::log::LogLevel::kVerbose,
                              ara::log::LogMode::kRemote | ara::log::LogMode::kConsole, "");
    } catch (...) {
        // Nothing to log to; the daemon goes on without its log.
    }
}

}  // namespace flashtally
