// Logs through DLT only: each of four threads writes 250 numbered messages, then the process returns from main. With
// the argument "flood" each thread writes 300 messages with a text of 300 bytes, some hundred kilobytes in all: more
// than the buffer of what the dlt-daemon has not taken holds, less than the logging's own queue; with
// "console-flood" the same goes to the console as well.

#include "platform/log/logging.hpp"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "burst";
    const bool flood = mode == "flood" || mode == "console-flood";
    const std::uint32_t per_thread = flood ? 300 : 250;
    const std::string filler(flood ? 300 : 0, 'f');
    const ara::log::LogMode log_mode = mode == "console-flood"
                                           ? ara::log::LogMode::kRemote | ara::log::LogMode::kConsole
                                           : ara::log::LogMode::kRemote;
    ara::log::InitLogging("BRST", "DLT burst helper", ara::log::LogLevel::kVerbose, log_mode, "");
    ara::log::Logger& logger = ara::log::CreateLogger("BRST", "burst");
    std::vector<std::thread> threads;
    for (std::uint32_t thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&logger, &filler, per_thread, flood, thread] {
            for (std::uint32_t message = 0; message < per_thread; ++message) {
                if (flood) {
                    ara::log::LogStream(ara::log::LogLevel::kInfo, logger) << "burst" << thread << message << filler;
                } else {
                    ara::log::LogStream(ara::log::LogLevel::kInfo, logger) << "burst" << thread << message;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}
