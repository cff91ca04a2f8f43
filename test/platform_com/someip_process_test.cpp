// The test service in processes of its own, called from this process.
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_com/peer_process.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"
#include "test/support/free_port.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class Someip_processes : public ::testing::Test {
protected:
    void SetUp() override { sd_port_ = flashtally::testing::free_port(); }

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

// The descriptor limit that leaves the process room for just that many more descriptors (new ones take the
// lowest free numbers; inherited ones may sit far above).
rlim_t limit_with_room_for(pid_t pid, std::size_t room)
{
    std::set<rlim_t> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        open.insert(static_cast<rlim_t>(std::stoul(entry.path().filename().string())));
    }
    rlim_t limit = 0;
    for (std::size_t free = 0; free < room; ++limit) {
        free += open.count(limit) == 0U ? 1U : 0U;
    }
    return limit;
}

// User and system time of the process so far.
std::chrono::milliseconds cpu_time(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stoull(field);
        } else if (index == 15) {
            system = std::stoull(field);
        }
    }
    const auto ticks_per_second = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds((user + system) * 1000ULL / ticks_per_second);
}

TEST_F(Someip_processes, ServerOutOfDescriptorsWaitsInsteadOfSpinningAndMakesRoomFromAnIdleConnection)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their checks open descriptors of their own (type checks probe memory through a pipe): with none left
    // they report faults that are not there.
    GTEST_SKIP() << "not under a sanitizer: the process runs out of descriptors on purpose";
#endif
    const std::uint16_t tcp_port = flashtally::testing::free_port();
    Peer_process peer(SOMEIP_TEST_PEER, {"--address", "127.25.0.1", "--sd-port", std::to_string(sd_port_),
                                         "--tcp-port", std::to_string(tcp_port)});
    ASSERT_TRUE(peer.wait_ready(10s));
    // Room for two connections more.
    const rlim_t room_for_two = limit_with_room_for(peer.pid(), 2);
    const rlimit limit{room_for_two, room_for_two};
    ASSERT_EQ(::prlimit(peer.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    const auto silent_request = [](std::uint16_t session) {
        return raw_message(echo_service_id, method_silent + 1, 0x4242, session, 1, 1, 0x00, 0);
    };
    const auto answered = [](Raw_someip_client& client, std::uint16_t session) {
        client.send(raw_message(echo_service_id, method_echo + 1, 0x4242, session, 1, 1, 0x00, 0, {7}));
        const auto answer = client.receive(5s);
        return answer && (*answer)[11] == session;
    };
    Raw_someip_client busy_one("127.25.0.2", "127.25.0.1", tcp_port);
    Raw_someip_client busy_two("127.25.0.3", "127.25.0.1", tcp_port);
    ASSERT_TRUE(answered(busy_one, 1));
    ASSERT_TRUE(answered(busy_two, 1));
    busy_one.send(silent_request(2));
    busy_two.send(silent_request(2));

    // Every connection has a call in processing: the newcomer waits, and the server does not spin meanwhile.
    auto newcomer = std::make_unique<Raw_someip_client>("127.25.0.4", "127.25.0.1", tcp_port);
    const auto cpu_before = cpu_time(peer.pid());
    const auto watched_from = std::chrono::steady_clock::now();
    EXPECT_FALSE(newcomer->receive(1s));
    const auto watched =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watched_from);
    EXPECT_LT((cpu_time(peer.pid()) - cpu_before).count(), watched.count() / 2) << "CPU ms while waiting";

    // A descriptor comes free: the newcomer is served.
    busy_one.shut_down();
    EXPECT_TRUE(answered(*newcomer, 3));
    // Once more out of descriptors, the idle newcomer makes room for the next one.
    Raw_someip_client next("127.25.0.5", "127.25.0.1", tcp_port);
    EXPECT_TRUE(answered(next, 4));
    EXPECT_TRUE(newcomer->closed_by_server(5s));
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
