#include "platform/phm/phm_client.hpp"
#include "platform/phm/supervision_entity.hpp"
#include "test/platform_exec/notify_socket.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using flashtally::test::Notify_socket;
using flashtally::test::Scoped_environment;

const std::string instance = "flashtally-container";

TEST(Supervision_entity, a_checkpoint_feeds_the_watchdog_and_the_status_stays_valid)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    const ara::phm::Phm_client client(instance);
    ara::phm::SupervisionEntity entity(client);

    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusValid);
    entity.CheckpointReached(1, 1);
    EXPECT_EQ(service_manager.receive(), std::string("WATCHDOG=1"));
    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusValid);
    EXPECT_EQ(client.instance_specifier(), instance);
}

TEST(Supervision_entity, a_failed_checkpoint_invalidates_the_status_until_one_is_delivered_again)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    const ara::phm::Phm_client client(instance);
    ara::phm::SupervisionEntity entity(client);
    service_manager.close_socket();

    entity.CheckpointReached(1, 1);
    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusFailed);
    entity.CheckpointReached(1, 1);
    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusFailed);

    Notify_socket restarted;
    ASSERT_TRUE(restarted.ready());
    entity.CheckpointReached(1, 1);
    EXPECT_EQ(restarted.receive(), std::string("WATCHDOG=1"));
    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusValid);
}

TEST(Supervision_entity, outside_a_service_manager_checkpoints_count_as_delivered)
{
    const Scoped_environment no_service_manager("NOTIFY_SOCKET", nullptr);
    const ara::phm::Phm_client client(instance);
    ara::phm::SupervisionEntity entity(client);
    entity.CheckpointReached(1, 1);
    EXPECT_EQ(entity.GetSupervisionStatus(instance, 1), ara::phm::kSupervisionStatusValid);
}

TEST(Supervision_entity, the_status_of_another_instance_is_not_valid)
{
    const Scoped_environment no_service_manager("NOTIFY_SOCKET", nullptr);
    const ara::phm::Phm_client client(instance);
    ara::phm::SupervisionEntity entity(client);
    entity.CheckpointReached(1, 1);
    EXPECT_EQ(entity.GetSupervisionStatus("other-container", 1), ara::phm::kSupervisionStatusUnknownInstance);
}

}  // namespace
