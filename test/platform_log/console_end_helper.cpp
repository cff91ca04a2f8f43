// Logs to the console and then ends as its argument says: "exit" returns from main, "kill" raises SIGKILL, "abort"
// calls abort(), "segv" faults and "terminate" throws an exception nothing catches, each after a Warn line that is
// followed by one more Debug line. "burst-segv" and "burst-terminate" log a thousand warnings in a row instead and
// then fault or throw.

#include "platform/log/logging.hpp"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

// A real fault, also in the sanitizer build: its null check would end the process itself, before the fault reaches
// the signal handlers this helper is there to try.
[[noreturn]] __attribute__((no_sanitize("null"))) void fault()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

void end_as(const std::string& end)
{
    if (end == "kill") {
        raise(SIGKILL);
    } else if (end == "abort") {
        std::abort();
    } else if (end == "segv" || end == "burst-segv") {
        fault();
    } else if (end == "terminate" || end == "burst-terminate") {
        throw std::runtime_error("nobody catches this");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string end = argc > 1 ? argv[1] : "exit";
    ara::log::InitLogging("FTLY", "console end helper", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole,
                          "");
    if (end.rfind("burst-", 0) == 0) {
        for (std::uint64_t line = 0; line < 1000; ++line) {
            ara::log::LogWarn() << "burst" << line;
        }
    } else {
        for (int line = 1; line <= 3; ++line) {
            ara::log::LogDebug() << "before the warning" << static_cast<std::int64_t>(line);
        }
        ara::log::LogWarn() << "the warning";
        ara::log::LogDebug() << "after the warning";
    }
    end_as(end);
    return 0;
}
