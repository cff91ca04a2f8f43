#include "platform/log/log_capture.hpp"
#include "reporting/alive_supervision.hpp"
#include "test/platform_exec/notify_socket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ara::log::Log_piece;
using flashtally::diagnostics::Alive_supervision;
using flashtally::test::Notify_socket;

TEST(Alive_supervision, a_delivered_checkpoint_feeds_the_watchdog_and_logs_nothing)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    ara::log::Log_capture capture;
    Alive_supervision supervision;
    supervision.checkpoint_reached();
    supervision.checkpoint_reached();
    EXPECT_EQ(service_manager.receive(), std::string("WATCHDOG=1"));
    EXPECT_EQ(service_manager.receive(), std::string("WATCHDOG=1"));
    EXPECT_TRUE(capture.records().empty());
}

TEST(Alive_supervision, an_invalid_status_is_warned_after_each_checkpoint_and_nothing_else_changes)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    service_manager.close_socket();
    ara::log::Log_capture capture;
    Alive_supervision supervision;
    EXPECT_NO_THROW(supervision.checkpoint_reached());
    EXPECT_NO_THROW(supervision.checkpoint_reached());

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2U);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, ara::log::LogLevel::kWarn);
        EXPECT_EQ(record.context_id, ara::log::default_context_id());
        const std::vector<Log_piece> expected{std::string("Invalid supervision status:"), std::uint8_t{1}};
        EXPECT_EQ(record.pieces, expected);
    }
}

}  // namespace
