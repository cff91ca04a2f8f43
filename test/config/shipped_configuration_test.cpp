#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "config/periodic_logging_conf.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {
namespace {

TEST(Shipped_configuration_test, ExampleFileGivesEveryParameterWithoutAMessage)
{
    ara::log::Log_capture capture;

    const Config_reader reader(FLASHTALLY_DEPLOY_DIR "/flashtally.json", std::make_unique<File_reader>());

    EXPECT_TRUE(capture.records().empty()) << capture.records().front().text();
    EXPECT_FALSE(reader.get_pm_instance_id().empty());
    ASSERT_TRUE(reader.get_own_instance_id());
    EXPECT_FALSE(reader.get_own_instance_id()->empty());
    ASSERT_TRUE(reader.get_log_period());
    const Periodic_logging_conf conf(reader.get_log_period());
    EXPECT_TRUE(conf.is_enabled());
    EXPECT_EQ(conf.get_period(), *reader.get_log_period());
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
