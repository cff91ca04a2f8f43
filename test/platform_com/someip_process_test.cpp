// The test service in processes of its own, called from this process.
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_com/peer_process.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class Someip_processes : public ::testing::Test {
protected:
    void SetUp() override { sd_port_ = free_port(SOCK_DGRAM); }

    std::unique_ptr<Peer_process> start_peer(const std::string& address, const std::string& instance = "1")
    {
        auto peer = std::make_unique<Peer_process>(
            SOMEIP_TEST_PEER,
            std::vector<std::string>{"--address", address, "--sd-port", std::to_string(sd_port_), "--instance",
                                     instance});
        if (!peer->wait_ready(10s)) {
            throw std::runtime_error("test peer did not start");
        }
        return peer;
    }

    std::shared_ptr<tov::com::runtime::Runtime_if> start_client(const std::string& address)
    {
        auto settings = test_settings(address, sd_port_);
        settings.instances["second"] = 2;
        return tov::com::runtime::make_someip_runtime(settings);
    }

    std::uint16_t sd_port_{0};
};

TEST_F(Someip_processes, CallsAcrossProcessesGetRepliesAndApplicationErrors)
{
    auto peer = start_peer("127.23.0.1");
    auto client = start_client("127.23.0.2");
    const auto handle = wait_for_echo(*client, 5s);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->remote()->connection_state(), 2);

    const auto echoed = call(*handle, method_echo, {0x10, 0x20});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->code, 0);
    EXPECT_EQ(echoed->payload, (Bytes{0x10, 0x20}));

    const auto failed = call(*handle, method_fail, {});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, 2);
    EXPECT_EQ(failed->payload, (Bytes{0, 0, 0, 1, 0x11}));

    EXPECT_EQ(peer->stop(5s), 0);
    // The peer's StopOffer withdraws it well before its TTL.
    EXPECT_TRUE(wait_until([&] { return find_echo(*client).empty(); }, 5s));
}

TEST_F(Someip_processes, ServerKilledMidCallGivesConnectionLossAndItsSuccessorIsFoundAgain)
{
    auto peer = start_peer("127.24.0.1");
    auto client = start_client("127.24.0.2");
    const auto handle = wait_for_echo(*client, 5s);
    ASSERT_TRUE(handle);

    tov::com::cpp_binding::proxy::Rport port(*handle, tov::com::connector::Service_interface_description{});
    Call_recorder recorder;
    port.send(method_silent, std::make_shared<Bytes>(), recorder.handler());
    // Let the request reach the server before it dies.
    ASSERT_FALSE(recorder.wait(100ms));
    peer->kill_hard();
    const auto lost = recorder.wait(5s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->code, 0xFF);
    EXPECT_NE(port.connection_state(), 2);

    auto successor = start_peer("127.24.0.1");
    const auto found_again = wait_for_echo(*client, 5s);
    ASSERT_TRUE(found_again);
    const auto echoed = call(*found_again, method_echo, {3});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->code, 0);
    // The old proxy follows the new offer as well.
    EXPECT_TRUE(wait_until([&] { return port.connection_state() == 2; }, 5s));
    EXPECT_EQ(recorder.invocations(), 1U);
}

TEST_F(Someip_processes, ProcessesSharingTheDefaultAddressFindEachOther)
{
    auto first = start_peer("127.0.0.1", "1");
    auto second = start_peer("127.0.0.1", "second");
    auto client = start_client("127.0.0.1");
    const auto one = wait_for_echo(*client, 5s, "1");
    const auto two = wait_for_echo(*client, 5s, "second");
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    const auto from_one = call(*one, method_echo, {1});
    const auto from_two = call(*two, method_echo, {2});
    ASSERT_TRUE(from_one);
    ASSERT_TRUE(from_two);
    EXPECT_EQ(from_one->payload, Bytes{1});
    EXPECT_EQ(from_two->payload, Bytes{2});

    // One of them leaving takes only its own instance away.
    EXPECT_EQ(first->stop(5s), 0);
    EXPECT_TRUE(wait_until([&] { return find_echo(*client, "1").empty(); }, 5s));
    EXPECT_FALSE(find_echo(*client, "second").empty());
}

TEST_F(Someip_processes, PeerFailsClearlyOnAnAddressItCannotUse)
{
    Peer_process peer(SOMEIP_TEST_PEER, {"--address", "192.0.2.77", "--sd-port", std::to_string(sd_port_)});
    EXPECT_FALSE(peer.wait_ready(5s));
    EXPECT_EQ(peer.stop(5s), 1);
}

}  // namespace
}  // namespace test
}  // namespace flashtally
