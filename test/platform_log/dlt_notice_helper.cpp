// Logs one line to the console and DLT, then exits: libdlt's notices (no dlt-daemon to reach, messages lost at
// exit) come with it.

#include "platform/log/logging.hpp"

int main()
{
    ara::log::InitLogging("NTCE", "DLT notice helper", ara::log::LogLevel::kVerbose,
                          ara::log::LogMode::kRemote | ara::log::LogMode::kConsole, "");
    ara::log::LogWarn() << "written by the helper";
    return 0;
}
