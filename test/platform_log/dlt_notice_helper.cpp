// Logs one line to the console and DLT, then exits: without a dlt-daemon to reach, the logging's warnings (no
// FIFO to open, messages lost at exit) come with it.

#include "platform/log/logging.hpp"

int main()
{
    ara::log::InitLogging("NTCE", "DLT notice helper", ara::log::LogLevel::kVerbose,
                          ara::log::LogMode::kRemote | ara::log::LogMode::kConsole, "");
    ara::log::LogWarn() << "written by the helper";
    return 0;
}
