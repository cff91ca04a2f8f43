// Discovery against hand-made SD datagrams from sockets of the test: peers that share an
// address, restarted peers, StopOffers from the wrong peer, and a finder that answers.
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/sd_message.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/sd_socket.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"
#include "test/support/free_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;
using tov::com::someip::Sd_endpoint;
using tov::com::someip::Sd_message;
using tov::com::someip::Sd_service_entry;

constexpr const char* peer_address = "127.22.0.1";
constexpr const char* client_address = "127.22.0.2";

// The test's SD sockets are on the peer's address unless given another.
class Peer_sd_socket : public Sd_socket {
public:
    explicit Peer_sd_socket(std::uint16_t sd_port, const char* address = peer_address) : Sd_socket(sd_port, address)
    {
    }
};

// Receives what is multicast to the SD group, as every process of the host does.
class Group_listener {
public:
    explicit Group_listener(std::uint16_t sd_port)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(sd_port);
        ::inet_pton(AF_INET, "224.244.224.245", &group.sin_addr);
        ip_mreq membership{};
        membership.imr_multiaddr = group.sin_addr;
        ::inet_pton(AF_INET, peer_address, &membership.imr_interface);
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0 ||
            ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
            throw std::runtime_error("cannot join the SD group");
        }
    }
    ~Group_listener() { ::close(fd_); }

    bool receive(Sd_message& message, sockaddr_in& sender, std::chrono::milliseconds timeout) const
    {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        std::vector<std::uint8_t> buffer(65536);
        socklen_t size = sizeof(sender);
        const ssize_t got =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
        return got > 0 && tov::com::someip::decode_sd_message(buffer.data(), static_cast<std::size_t>(got), message);
    }

private:
    int fd_{-1};
};

Sd_service_entry offer_of(std::uint16_t instance, std::uint32_t ttl, std::uint16_t tcp_port)
{
    return offer_entry(echo_service_id, instance, ttl, peer_address, tcp_port);
}

Sd_message message_of(std::uint16_t session, bool reboot, std::vector<Sd_service_entry> entries)
{
    Sd_message message;
    message.session_id = session;
    message.reboot = reboot;
    message.entries = std::move(entries);
    return message;
}

class Someip_discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        sd_port_ = flashtally::testing::free_port();
        client_ = tov::com::runtime::make_someip_runtime(test_settings(client_address, sd_port_));
    }

    bool known(std::uint16_t instance) { return !find_echo(*client_, std::to_string(instance)).empty(); }
    bool becomes_known(std::uint16_t instance)
    {
        return wait_until([&] { return known(instance); }, 5s);
    }
    // Sends the entries again every 100 ms, as a server repeats its offers, until the instance is known: a burst
    // of the client's own searches may fill its receive buffer, and the kernel then drops a datagram.
    bool offered_until_known(const Peer_sd_socket& peer, std::uint16_t& session,
                             const std::vector<Sd_service_entry>& entries, std::uint16_t instance)
    {
        return wait_until(
            [&] {
                peer.multicast(message_of(session++, false, entries));
                return wait_until([&] { return known(instance); }, 100ms);
            },
            5s);
    }

    std::uint16_t sd_port_{0};
    std::shared_ptr<tov::com::runtime::Runtime_if> client_;
};

TEST_F(Someip_discovery, PeersSharingAnAddressAreToldApartByTheirSource)
{
    const Peer_sd_socket first(sd_port_);
    const Peer_sd_socket second(sd_port_);
    first.multicast(message_of(1, true, {offer_of(1, 30, 40001)}));
    ASSERT_TRUE(becomes_known(1));
    // The same fresh session from another source is no restart of the first peer.
    second.multicast(message_of(1, true, {offer_of(2, 30, 40002)}));
    ASSERT_TRUE(becomes_known(2));
    EXPECT_TRUE(known(1));
}

TEST_F(Someip_discovery, RestartedPeerLosesItsOldOffers)
{
    const Peer_sd_socket peer(sd_port_);
    peer.multicast(message_of(5, true, {offer_of(1, 30, 40001)}));
    ASSERT_TRUE(becomes_known(1));
    peer.multicast(message_of(6, true, {offer_of(3, 30, 40003)}));
    ASSERT_TRUE(becomes_known(3));
    EXPECT_TRUE(known(1));
    // Session back to 1 with the reboot flag: the peer restarted and offers only instance 2 now.
    peer.multicast(message_of(1, true, {offer_of(2, 30, 40002)}));
    ASSERT_TRUE(becomes_known(2));
    EXPECT_FALSE(known(1));
    EXPECT_FALSE(known(3));
}

TEST_F(Someip_discovery, RebootFlagRisingAgainIsARestart)
{
    const Peer_sd_socket peer(sd_port_);
    peer.multicast(message_of(0xFFFE, false, {offer_of(1, 30, 40001)}));
    ASSERT_TRUE(becomes_known(1));
    peer.multicast(message_of(0xFFFF, true, {offer_of(2, 30, 40002)}));
    ASSERT_TRUE(becomes_known(2));
    EXPECT_FALSE(known(1));
}

TEST_F(Someip_discovery, StopOfferCountsOnlyFromThePeerThatOffered)
{
    const Peer_sd_socket owner(sd_port_);
    const Peer_sd_socket stranger(sd_port_);
    owner.multicast(message_of(1, true, {offer_of(1, 30, 40001)}));
    ASSERT_TRUE(becomes_known(1));
    stranger.multicast(message_of(1, true, {offer_of(1, 0, 40001), offer_of(4, 30, 40004)}));
    ASSERT_TRUE(becomes_known(4));
    EXPECT_TRUE(known(1));
    owner.multicast(message_of(2, true, {offer_of(1, 0, 40001)}));
    EXPECT_TRUE(wait_until([&] { return !known(1); }, 5s));
}

struct Impostor_case {
    const char* name;
    bool stop_offer;  // else a reboot-flagged message with a fresh session
};

void PrintTo(const Impostor_case& c, std::ostream* out) { *out << c.name; }

class Someip_discovery_impostor : public Someip_discovery, public ::testing::WithParamInterface<Impostor_case> {};

TEST_P(Someip_discovery_impostor, NamingTheOwnersSdEndpointDoesNotWithdrawItsOffer)
{
    const Peer_sd_socket owner(sd_port_);
    const Peer_sd_socket impostor(sd_port_, "127.22.0.9");
    owner.multicast(message_of(5, false, {offer_of(1, 30, 40001)}));
    owner.multicast(message_of(6, false, {offer_of(1, 30, 40001)}));
    ASSERT_TRUE(becomes_known(1));
    Sd_message forged = GetParam().stop_offer ? message_of(7, false, {offer_of(1, 0, 40001)})
                                              : message_of(1, true, {offer_of(5, 30, 40005)});
    forged.has_sd_endpoint = true;
    forged.sd_endpoint = owner.endpoint();
    impostor.multicast(forged);
    // A later offer of the impostor shows that the forged message has been handled.
    impostor.multicast(message_of(8, false, {offer_of(6, 30, 40006)}));
    ASSERT_TRUE(becomes_known(6));
    EXPECT_TRUE(known(1));
}

INSTANTIATE_TEST_SUITE_P(Forged, Someip_discovery_impostor,
                         ::testing::Values(Impostor_case{"StopOffer", true}, Impostor_case{"RebootFlag", false}),
                         [](const ::testing::TestParamInfo<Impostor_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(Someip_discovery_ttl, OfferThatClaimsToLiveForeverExpiresAtTheTtlCap)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(client_address, sd_port);
    settings.max_remote_ttl_seconds = 1;
    const auto client = tov::com::runtime::make_someip_runtime(settings);
    const Peer_sd_socket peer(sd_port);
    peer.multicast(message_of(1, true, {offer_of(1, 0xFFFFFF, 40001)}));
    ASSERT_TRUE(wait_until([&] { return !find_echo(*client, "1").empty(); }, 5s));
    EXPECT_TRUE(wait_until([&] { return find_echo(*client, "1").empty(); }, 5s));
}

// Offers of the instances first..first+count-1 from one socket, a few per datagram.
void flood(const Peer_sd_socket& socket, std::uint16_t first, std::uint16_t count, std::uint16_t& session)
{
    constexpr std::uint16_t per_datagram = 32;
    for (std::uint16_t at = 0; at < count; at += per_datagram) {
        std::vector<Sd_service_entry> entries;
        for (std::uint16_t instance = at; instance < count && instance < at + per_datagram; ++instance) {
            entries.push_back(offer_of(static_cast<std::uint16_t>(first + instance), 0xFFFFFF, 40001));
        }
        socket.multicast(message_of(session++, false, std::move(entries)));
    }
}

TEST_F(Someip_discovery, FloodOfOffersIsBoundedPerAddressAndPerServiceAndKeepsNoWantedInstanceOut)
{
    // Looked for before the flood, so its offer gets in however full the table is.
    ASSERT_FALSE(known(1));
    // Ten addresses offer 40 instances each, one of them 100 more: 64 per address, 256 per service get in.
    std::vector<std::unique_ptr<Peer_sd_socket>> flooders;
    std::uint16_t session = 1;
    for (int index = 0; index < 10; ++index) {
        const std::string address = "127.22.1." + std::to_string(index + 1);
        flooders.push_back(std::make_unique<Peer_sd_socket>(sd_port_, address.c_str()));
        flood(*flooders.back(), static_cast<std::uint16_t>(1000 + index * 200), index == 0 ? 140 : 40, session);
    }
    const Peer_sd_socket owner(sd_port_);
    std::uint16_t owner_session = 1;
    // The last datagram of the flood is handled once this offer is.
    ASSERT_TRUE(offered_until_known(owner, owner_session, {offer_of(1, 30, 40001)}, 1));

    std::size_t from_first = 0;
    std::size_t all = 0;
    for (int index = 0; index < 10; ++index) {
        for (int instance = 0; instance < (index == 0 ? 140 : 40); ++instance) {
            const bool found = known(static_cast<std::uint16_t>(1000 + index * 200 + instance));
            all += found ? 1U : 0U;
            from_first += found && index == 0 ? 1U : 0U;
        }
    }
    EXPECT_EQ(from_first, 64U);
    // The owner's instance 1, looked for since the start, got in beyond the quota.
    EXPECT_EQ(all, 256U);

    // The service's quota is reached: a new instance nobody asked for stays out, but once looked
    // for, its next offer gets in. Instance 8, looked for now and offered after 7 in the same datagram, shows
    // that the offer of 7 has been handled.
    ASSERT_FALSE(known(8));
    ASSERT_TRUE(offered_until_known(owner, owner_session, {offer_of(7, 30, 40007), offer_of(8, 30, 40008)}, 8));
    EXPECT_FALSE(known(7));
    EXPECT_TRUE(offered_until_known(owner, owner_session, {offer_of(7, 30, 40007)}, 7));
}

TEST_F(Someip_discovery, OfferWithoutEndpointIsIgnored)
{
    const Peer_sd_socket peer(sd_port_);
    Sd_service_entry bare = offer_of(1, 30, 40001);
    bare.has_endpoint = false;
    peer.multicast(message_of(1, true, {bare, offer_of(2, 30, 40002)}));
    ASSERT_TRUE(becomes_known(2));
    EXPECT_FALSE(known(1));
}

TEST_F(Someip_discovery, OfferWithOtherMajorVersionIsNotFound)
{
    const Peer_sd_socket peer(sd_port_);
    Sd_service_entry other_version = offer_of(1, 30, 40001);
    other_version.major_version = 2;
    peer.multicast(message_of(1, true, {other_version, offer_of(2, 30, 40002)}));
    ASSERT_TRUE(becomes_known(2));
    EXPECT_FALSE(known(1));
}

TEST_F(Someip_discovery, PeerThatAcceptsAndNeverAnswersGivesTimeout)
{
    // Listening is enough: the kernel accepts the connection, nobody ever reads.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, peer_address, &local.sin_addr);
    socklen_t size = sizeof(local);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);

    const Peer_sd_socket peer(sd_port_);
    peer.multicast(message_of(1, true, {offer_of(1, 30, ntohs(local.sin_port))}));
    const auto handle = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(handle);
    const auto outcome = call(*handle, method_echo, {1});
    ::close(listener);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0x86);
}

TEST_F(Someip_discovery, OfferedEndpointWhereNothingListensGivesConnectionLossAndDropsOut)
{
    const std::uint16_t closed_port = flashtally::testing::free_port();
    const Peer_sd_socket peer(sd_port_);
    peer.multicast(message_of(1, true, {offer_of(1, 30, closed_port)}));
    const auto handle = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->remote()->connection_state(), 2);
    const auto outcome = call(*handle, method_echo, {1});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0xFF);
    EXPECT_NE(handle->remote()->connection_state(), 2);
    EXPECT_FALSE(known(1));
    // Offered again: available again.
    peer.multicast(message_of(2, true, {offer_of(1, 30, closed_port)}));
    EXPECT_TRUE(becomes_known(1));
}

TEST_F(Someip_discovery, FirstSearchSendsFindServiceAndItsUnicastAnswerIsTaken)
{
    const Group_listener group(sd_port_);
    EXPECT_FALSE(known(1));

    Sd_message find;
    sockaddr_in finder{};
    bool found_find = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!found_find && std::chrono::steady_clock::now() < deadline) {
        if (!group.receive(find, finder, 100ms)) {
            continue;
        }
        for (const Sd_service_entry& entry : find.entries) {
            found_find = found_find || (entry.type == tov::com::someip::sd_entry_type::find_service &&
                                        entry.service_id == echo_service_id && entry.instance_id == 1 &&
                                        entry.major_version == 1 && entry.ttl != 0U);
        }
    }
    ASSERT_TRUE(found_find);
    EXPECT_TRUE(find.unicast);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &finder.sin_addr, text, sizeof(text));
    EXPECT_EQ(std::string(text), client_address);

    // Answer by unicast to the finder's source, as a server does.
    const Peer_sd_socket server(sd_port_);
    server.unicast(message_of(1, true, {offer_of(1, 30, 40001)}), finder);
    EXPECT_TRUE(becomes_known(1));
}

TEST_F(Someip_discovery, FindFromAPeerIsAnsweredByUnicastWithTheOffer)
{
    tov::com::runtime::Someip_settings settings = test_settings(peer_address, sd_port_);
    settings.cyclic_offer_delay = std::chrono::milliseconds(600000);
    settings.repetitions_max = 0;
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    Test_echo_service service;
    service.offer();

    const Peer_sd_socket finder(sd_port_);
    Sd_service_entry find;
    find.service_id = echo_service_id;
    find.instance_id = tov::com::someip::any_instance;
    find.major_version = tov::com::someip::any_major_version;
    find.ttl = 3;
    finder.multicast(message_of(1, true, {find}));

    Sd_message answer;
    bool offered = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!offered && std::chrono::steady_clock::now() < deadline) {
        if (!finder.receive(answer, 100ms)) {
            continue;
        }
        for (const Sd_service_entry& entry : answer.entries) {
            offered = offered || (entry.type == tov::com::someip::sd_entry_type::offer_service &&
                                  entry.service_id == echo_service_id && entry.instance_id == 1 && entry.ttl == 2U &&
                                  entry.has_endpoint && entry.endpoint.port != 0U);
        }
    }
    EXPECT_TRUE(offered);
    service.stop_offer();
}

}  // namespace
}  // namespace test
}  // namespace flashtally
