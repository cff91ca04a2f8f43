#include "diag/application_scid_converter.hpp"

#include "config/file_reader.hpp"
#include "test/config/temp_directory.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

TEST(Application_scid_converter_concurrency_test, LookupsFromSeveralThreadsAtOnceAllAnswerCorrectly)
{
    const test::Temp_directory directory;
    const std::string path = directory.write_file(
        "scid_mapping.json",
        R"({"mappings": [{"app_name": "navigation", "scid": 4097}, {"app_name": "telematics", "scid": 4099}]})");
    const Application_scid_converter converter(path, std::make_unique<File_reader>());
    ara::log::Log_capture capture;

    constexpr int thread_count = 4;
    constexpr int lookups_per_thread = 200;
    std::atomic<int> wrong_answers{0};
    std::vector<std::thread> threads;
    for (int thread_index = 0; thread_index < thread_count; ++thread_index) {
        threads.emplace_back([&converter, &wrong_answers] {
            for (int lookup = 0; lookup < lookups_per_thread; ++lookup) {
                const bool answers_right = converter.get_scid("navigation") == 4097U &&
                                           converter.get_scid("telematics") == 4099U &&
                                           converter.get_scid("voice_assistant") == 0U;
                if (!answers_right) {
                    ++wrong_answers;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(wrong_answers.load(), 0);
    // Only the unmapped name warns, once per lookup.
    EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(thread_count * lookups_per_thread));
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
