#include "app/init_ara_logging.hpp"

#include "platform/log/log_override.hpp"
#include "platform/log/logging.hpp"

#include <cstdio>

namespace flashtally {

void init_ara_logging() noexcept
{
    try {
        // The operator may lower or raise the level and choose the back ends; the defaults stay as they are.
        const ara::log::Log_override chosen = ara::log::log_override_from_environment(
            ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote | ara::log::LogMode::kConsole);
        // Before the first message, so that the console's ceiling holds for all of them.
        ara::log::set_console_level(chosen.console_level);
        ara::log::InitLogging("FTLY", "flashtally", chosen.level, chosen.mode, "");
        for (const std::string& warning : chosen.warnings) {
            std::fprintf(stderr, "flashtally: %s\n", warning.c_str());
        }
    } catch (...) {
        // Nothing to log to; the daemon goes on without its log.
    }
}

}  // namespace flashtally
