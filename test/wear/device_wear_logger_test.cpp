#include "wear/device_wear_logger.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using flashtally::diagnostics::Device_wear;
using flashtally::diagnostics::Device_wear_logger;
using flashtally::diagnostics::Device_wear_source_if;

// Answers with the wear the test sets.
class Settable_source final : public Device_wear_source_if {
public:
    Device_wear read() const override { return wear; }
    Device_wear wear;
};

Device_wear emmc_wear(boost::optional<std::uint8_t> a, boost::optional<std::uint8_t> b,
                      boost::optional<std::uint8_t> pre_eol)
{
    Device_wear wear;
    wear.device = "mmcblk0";
    wear.partition = "mmcblk0p2";
    wear.life_time_estimate_a = a;
    wear.life_time_estimate_b = b;
    wear.pre_eol_info = pre_eol;
    return wear;
}

class Device_wear_logger_test : public ::testing::Test {
protected:
    std::vector<ara::log::Log_record> data_at(ara::log::LogLevel level) const
    {
        std::vector<ara::log::Log_record> found;
        for (const auto& record : capture.records("DATA")) {
            if (record.level == level) {
                found.push_back(record);
            }
        }
        return found;
    }

    std::shared_ptr<Settable_source> source = std::make_shared<Settable_source>();
    ara::log::Log_capture capture;
    Device_wear_logger logger{source};
};

TEST_F(Device_wear_logger_test, one_info_line_per_call_with_every_known_value)
{
    source->wear = emmc_wear(0x01, 0x0B, 0x01);
    source->wear.file_system_lifetime_written_kib = 11385457;
    source->wear.device_written_since_boot_kib = 0;

    logger.log_device_wear();
    logger.log_device_wear();

    const auto info = data_at(ara::log::LogLevel::kInfo);
    ASSERT_EQ(info.size(), 2U);
    EXPECT_EQ(info[0].pieces,
              (std::vector<ara::log::Log_piece>{
                  std::string("Device wear"),
                  std::string("device(mmcblk0) life time estimate A(0x01) life time estimate B(0x0B) pre-EOL "
                              "info(0x01) file system writes(mmcblk0p2, 11385457 KiB) device writes since boot(0 "
                              "KiB)")}));
    EXPECT_EQ(info[1].pieces, info[0].pieces);
}

TEST_F(Device_wear_logger_test, unknown_values_are_left_out_of_the_line)
{
    Device_wear wear;
    wear.device = "vda";
    wear.partition = "vda";
    wear.file_system_lifetime_written_kib = 42;
    source->wear = wear;

    logger.log_device_wear();

    const auto info = data_at(ara::log::LogLevel::kInfo);
    ASSERT_EQ(info.size(), 1U);
    EXPECT_EQ(info[0].text(), "Device wear device(vda) file system writes(vda, 42 KiB)");
}

TEST_F(Device_wear_logger_test, a_line_without_any_known_value_says_so)
{
    logger.log_device_wear();

    const auto info = data_at(ara::log::LogLevel::kInfo);
    ASSERT_EQ(info.size(), 1U);
    EXPECT_EQ(info[0].text(), "Device wear nothing known");
    EXPECT_TRUE(data_at(ara::log::LogLevel::kWarn).empty());
}

struct Threshold_case {
    const char* name;
    Device_wear wear;
    bool warned;
};

class Warn_thresholds : public Device_wear_logger_test, public ::testing::WithParamInterface<Threshold_case> {};

TEST_P(Warn_thresholds, warn_at_pre_eol_warning_or_an_estimate_of_0x09_and_above)
{
    source->wear = GetParam().wear;

    logger.log_device_wear();

    const auto warnings = data_at(ara::log::LogLevel::kWarn);
    ASSERT_EQ(warnings.size(), GetParam().warned ? 1U : 0U);
    if (GetParam().warned) {
        EXPECT_EQ(warnings[0].pieces[0], ara::log::Log_piece(std::string("Flash device wearing out:")));
        EXPECT_EQ(capture.records("DATA").back().level, ara::log::LogLevel::kWarn) << "after the Info line";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, Warn_thresholds,
    ::testing::Values(Threshold_case{"new_device", emmc_wear(0x01, 0x01, 0x01), false},
                      Threshold_case{"estimates_at_0x08", emmc_wear(0x08, 0x08, 0x01), false},
                      Threshold_case{"estimate_a_at_0x09", emmc_wear(0x09, 0x01, 0x01), true},
                      Threshold_case{"estimate_b_at_0x09", emmc_wear(0x01, 0x09, 0x01), true},
                      Threshold_case{"estimate_exceeded", emmc_wear(0x0B, 0x01, 0x01), true},
                      Threshold_case{"pre_eol_warning", emmc_wear(0x01, 0x01, 0x02), true},
                      Threshold_case{"pre_eol_urgent", emmc_wear(0x01, 0x01, 0x03), true},
                      Threshold_case{"only_pre_eol_known_and_normal", emmc_wear({}, {}, 0x01), false},
                      Threshold_case{"nothing_known", Device_wear{}, false}),
    [](const ::testing::TestParamInfo<Threshold_case>& info) { return std::string(info.param.name); });

TEST_F(Device_wear_logger_test, warns_once_per_run_with_the_estimates_of_the_first_worn_reading)
{
    source->wear = emmc_wear(0x02, 0x01, 0x01);
    logger.log_device_wear();
    source->wear = emmc_wear(0x09, 0x03, 0x02);
    logger.log_device_wear();
    source->wear = emmc_wear(0x0A, 0x03, 0x03);
    logger.log_device_wear();

    const auto warnings = data_at(ara::log::LogLevel::kWarn);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].text(), "Flash device wearing out: device(mmcblk0) life time estimate A(0x09) life time "
                                  "estimate B(0x03) pre-EOL info(0x02)");
    EXPECT_EQ(data_at(ara::log::LogLevel::kInfo).size(), 3U);
}

}  // namespace
