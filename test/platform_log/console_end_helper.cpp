// Logs to the console and then ends as its argument says: "exit" returns from main, "kill" raises SIGKILL and
// "abort" calls abort(), each after a Warn line that is followed by one more Debug line.

#include "platform/log/logging.hpp"

#include <signal.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string end = argc > 1 ? argv[1] : "exit";
    ara::log::InitLogging("FTLY", "console end helper", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole,
                          "");
    for (int line = 1; line <= 3; ++line) {
        ara::log::LogDebug() << "before the warning" << static_cast<std::int64_t>(line);
    }
    ara::log::LogWarn() << "the warning";
    ara::log::LogDebug() << "after the warning";
    if (end == "kill") {
        raise(SIGKILL);
    } else if (end == "abort") {
        std::abort();
    }
    return 0;
}
