// Logs through DLT only: each of four threads writes 250 numbered messages, then the process returns from main.

#include "platform/log/logging.hpp"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

int main()
{
    ara::log::InitLogging("BRST", "DLT burst helper", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    ara::log::Logger& logger = ara::log::CreateLogger("BRST", "burst");
    std::vector<std::thread> threads;
    for (std::uint32_t thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&logger, thread] {
            for (std::uint32_t message = 0; message < 250; ++message) {
                ara::log::LogStream(ara::log::LogLevel::kInfo, logger) << "burst" << thread << message;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}
