// Discovery against hand-made SD datagrams from sockets of the test: peers that share an
// address, restarted peers, StopOffers from the wrong peer, and a finder that answers.
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/sd_message.hpp"
#include "platform/log/log_capture.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/sd_server_peer.hpp"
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

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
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

class Group_listener : public Sd_group_listener {
public:
    explicit Group_listener(std::uint16_t sd_port) : Sd_group_listener(sd_port, peer_address) {}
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

// A listener on the address that accepts connections and never reads; closed with the object. Port 0 takes a free
// one.
class Silent_listener {
public:
    Silent_listener(const char* address, std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &local.sin_addr);
        const int on = 1;
        socklen_t size = sizeof(local);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(local.sin_port);
    }
    ~Silent_listener() { ::close(fd_); }
    Silent_listener(const Silent_listener&) = delete;
    Silent_listener& operator=(const Silent_listener&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int fd_{-1};
    std::uint16_t port_{0};
};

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
    const Silent_listener listener(peer_address, 0);
    const Peer_sd_socket peer(sd_port_);
    peer.multicast(message_of(1, true, {offer_of(1, 30, listener.port())}));
    const auto handle = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(handle);
    const auto outcome = call(*handle, method_echo, {1});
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

// --- Servers that offer seldom or once, an instance that comes back, and offers from other addresses -------------

Sd_server_script echo_script(std::uint32_t ttl, std::chrono::milliseconds cycle, std::uint16_t tcp_port = 40001)
{
    Sd_server_script script;
    script.service_id = echo_service_id;
    script.instance = 1;
    script.address = peer_address;
    script.tcp_port = tcp_port;
    script.ttl = ttl;
    script.cycle = cycle;
    return script;
}

// Polls the instance for the duration; true when it was known at every look.
bool known_throughout(const std::function<bool()>& known_now, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (!known_now()) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

struct Capped_case {
    const char* name;
    std::uint32_t ttl;
    std::chrono::milliseconds cycle;
};

void PrintTo(const Capped_case& c, std::ostream* out) { *out << c.name; }

class Someip_discovery_capped : public ::testing::TestWithParam<Capped_case> {};

// The table holds an offer at most 2 s here: servers whose offers claim longer, and that renew them less often
// than that or never, are asked again before it runs out.
TEST_P(Someip_discovery_capped, OfferHeldShorterThanAnnouncedIsRenewedByAFindAndStaysKnown)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(client_address, sd_port);
    settings.max_remote_ttl_seconds = 2;
    const auto client = tov::com::runtime::make_someip_runtime(settings);
    EXPECT_TRUE(find_echo(*client, "1").empty());  // wanted from now on
    const Sd_server_peer server(sd_port, echo_script(GetParam().ttl, GetParam().cycle));
    ASSERT_TRUE(wait_until([&] { return !find_echo(*client, "1").empty(); }, 5s));
    // Three times the cap.
    EXPECT_TRUE(known_throughout([&] { return !find_echo(*client, "1").empty(); }, 6s));
    EXPECT_GE(server.finds_answered(), 2U);
}

INSTANTIATE_TEST_SUITE_P(Servers, Someip_discovery_capped,
                         ::testing::Values(Capped_case{"UntilTheNextRebootOfferedOnce", 0xFFFFFF, 0ms},
                                           Capped_case{"LongTtlAndCyclesLongerThanTheCap", 8, 3000ms}),
                         [](const ::testing::TestParamInfo<Capped_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(Someip_discovery_capped_silent, OfferOfAServerThatAnswersNoFindRunsOutAtTheCap)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(client_address, sd_port);
    settings.max_remote_ttl_seconds = 2;
    const auto client = tov::com::runtime::make_someip_runtime(settings);
    EXPECT_TRUE(find_echo(*client, "1").empty());
    Sd_server_script script = echo_script(0xFFFFFF, 0ms);
    script.answers_finds = false;
    const Sd_server_peer server(sd_port, script);
    ASSERT_TRUE(wait_until([&] { return !find_echo(*client, "1").empty(); }, 5s));
    const auto known_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return find_echo(*client, "1").empty(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - known_since, 1500ms);
}

TEST(Someip_discovery_back, HandleWhoseInstanceRanOutSearchesAndIsUsableOnceItAnswers)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(client_address, sd_port);
    const auto client = tov::com::runtime::make_someip_runtime(settings);
    Sd_server_script script = echo_script(1, 0ms);
    script.answers_finds = false;
    auto server = std::make_unique<Sd_server_peer>(sd_port, script);
    const auto handle = wait_for_echo(*client, 5s);
    ASSERT_TRUE(handle);
    // The offer of one second runs out and nothing renews it.
    ASSERT_TRUE(wait_until([&] { return handle->remote()->connection_state() != 2; }, 5s));
    server.reset();
    // The handle's look at its state asks the network again: finds from now on.
    const Group_listener group(sd_port);
    Sd_message find;
    sockaddr_in finder{};
    bool searched = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!searched && std::chrono::steady_clock::now() < deadline) {
        EXPECT_NE(handle->remote()->connection_state(), 2);
        if (group.receive(find, finder, 100ms)) {
            for (const Sd_service_entry& entry : find.entries) {
                searched = searched || (entry.type == tov::com::someip::sd_entry_type::find_service &&
                                        entry.service_id == echo_service_id && entry.instance_id == 1);
            }
        }
    }
    ASSERT_TRUE(searched);
    // A server that answers finds is there again for the same handle.
    script.answers_finds = true;
    script.ttl = 30;
    server = std::make_unique<Sd_server_peer>(sd_port, script);
    EXPECT_TRUE(wait_until([&] { return handle->remote()->connection_state() == 2; }, 5s));
}

// What ends an offer's hold on its instance, so that another address gets it.
enum class Hold_end { none, withdrawn, expired, unreachable, unreachable_and_offered_again, connected_again };

struct Takeover_case {
    const char* name;
    Hold_end end;
    bool other_gets_it;
};

void PrintTo(const Takeover_case& c, std::ostream* out) { *out << c.name; }

class Someip_discovery_takeover : public Someip_discovery, public ::testing::WithParamInterface<Takeover_case> {};

TEST_P(Someip_discovery_takeover, LiveOfferIsTakenOverByAnotherAddressOnlyOnceItsHoldEnds)
{
    const Takeover_case& c = GetParam();
    const std::uint16_t owner_port = flashtally::testing::free_port();
    const std::uint16_t other_port = flashtally::testing::free_port();
    const Peer_sd_socket owner(sd_port_);
    const Peer_sd_socket other(sd_port_, "127.22.0.67");
    owner.multicast(message_of(1, true, {offer_of(1, c.end == Hold_end::expired ? 1 : 30, owner_port)}));
    const auto handle = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(handle);
    switch (c.end) {
    case Hold_end::none: break;
    case Hold_end::withdrawn: owner.multicast(message_of(2, true, {offer_of(1, 0, owner_port)})); break;
    case Hold_end::expired: std::this_thread::sleep_for(1500ms); break;
    case Hold_end::unreachable:
    case Hold_end::unreachable_and_offered_again:
    case Hold_end::connected_again: {
        const auto outcome = call(*handle, method_echo, {1});  // nothing listens on the owner's port
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->code, 0xFF);
        break;
    }
    }
    std::unique_ptr<Silent_listener> listener;
    if (c.end == Hold_end::unreachable_and_offered_again || c.end == Hold_end::connected_again) {
        // Offered again as it was: available again, but not yet proven reachable.
        owner.multicast(message_of(2, true, {offer_of(1, 30, owner_port)}));
        ASSERT_TRUE(becomes_known(1));
    }
    if (c.end == Hold_end::connected_again) {
        listener = std::make_unique<Silent_listener>(peer_address, owner_port);
        const auto outcome = call(*handle, method_echo, {1});
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->code, 0x86) << "connected, never answered";
    }
    // The other address offers the same instance, a few times, as a flood would.
    std::uint16_t session = 1;
    for (int repeat = 0; repeat < 5; ++repeat) {
        other.multicast(message_of(session++, true, {offer_entry(echo_service_id, 1, 30, "127.22.0.67", other_port)}));
        std::this_thread::sleep_for(20ms);
    }
    // A later offer of another instance from it shows that its offers have been handled.
    other.multicast(message_of(session++, true, {offer_entry(echo_service_id, 9, 30, "127.22.0.67", other_port)}));
    ASSERT_TRUE(becomes_known(9));
    // The owner's own withdrawal still counts, the other's does not.
    other.multicast(message_of(session++, true, {offer_entry(echo_service_id, 1, 0, "127.22.0.67", other_port)}));
    other.multicast(message_of(session++, true, {offer_entry(echo_service_id, 10, 30, "127.22.0.67", other_port)}));
    ASSERT_TRUE(becomes_known(10));
    EXPECT_EQ(known(1), !c.other_gets_it) << "after the other's withdrawal";
    if (!c.other_gets_it) {
        return;
    }
    other.multicast(message_of(session++, true, {offer_entry(echo_service_id, 1, 30, "127.22.0.67", other_port)}));
    ASSERT_TRUE(becomes_known(1));
    const auto taken = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(taken);
    // The handle follows the instance to its new endpoint: the call goes there (and finds nothing listening).
    const auto outcome = call(*taken, method_echo, {1});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Holds, Someip_discovery_takeover,
                         ::testing::Values(Takeover_case{"LiveOfferStays", Hold_end::none, false},
                                           Takeover_case{"WithdrawnByItsSource", Hold_end::withdrawn, true},
                                           Takeover_case{"RunOut", Hold_end::expired, true},
                                           Takeover_case{"CannotBeConnectedTo", Hold_end::unreachable, true},
                                           Takeover_case{"CannotBeConnectedToAndOfferedAgain",
                                                         Hold_end::unreachable_and_offered_again, true},
                                           Takeover_case{"ConnectedAgainAfterAFailure", Hold_end::connected_again,
                                                         false}),
                         [](const ::testing::TestParamInfo<Takeover_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Someip_discovery, LiveOfferKeepsItsEndpointWhileAnotherAddressOffersTheSameInstance)
{
    // The owner's endpoint accepts connections and never answers.
    const Silent_listener listener(peer_address, 0);
    const Peer_sd_socket owner(sd_port_);
    const Peer_sd_socket other(sd_port_, "127.22.0.67");
    owner.multicast(message_of(1, true, {offer_of(1, 30, listener.port())}));
    ASSERT_TRUE(becomes_known(1));
    // The other's endpoint is nowhere: a call that went there would end with 0xFF.
    const std::uint16_t nowhere = flashtally::testing::free_port();
    other.multicast(message_of(1, true, {offer_entry(echo_service_id, 1, 30, "127.22.0.67", nowhere),
                                         offer_entry(echo_service_id, 9, 30, "127.22.0.67", nowhere)}));
    ASSERT_TRUE(becomes_known(9));
    const auto handle = wait_for_echo(*client_, 5s);
    ASSERT_TRUE(handle);
    const auto outcome = call(*handle, method_echo, {1});
    ASSERT_TRUE(outcome);
    // The owner's listener takes the call and leaves it unanswered; at the other's endpoint it would end with 0xFF.
    EXPECT_EQ(outcome->code, 0x86);
}

TEST(Someip_discovery_first_answer, FirstLookupTakesTheAnswerToItsFindAlongAndLaterOnesDoNotWait)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(client_address, sd_port);
    settings.find_answer_wait = std::chrono::milliseconds(2000);
    settings.cyclic_offer_delay = std::chrono::milliseconds(600000);
    // The server's one offer goes out before the client listens: only the answer to the find tells it.
    Sd_server_script script = echo_script(30, 0ms);
    script.address = "127.22.0.5";
    const Sd_server_peer server(sd_port, script);
    std::this_thread::sleep_for(100ms);
    const auto client = tov::com::runtime::make_someip_runtime(settings);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(find_echo(*client, "1").size(), 1U);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    EXPECT_GE(server.finds_answered(), 1U);

    // An instance nobody offers: the first lookup gives up after the wait, the next one answers at once.
    const auto missing_started = std::chrono::steady_clock::now();
    EXPECT_TRUE(find_echo(*client, "2").empty());
    EXPECT_GE(std::chrono::steady_clock::now() - missing_started, 1900ms);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(find_echo(*client, "2").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
}

TEST(Someip_discovery_cyclic, CyclicOffersOfAllOfferedInstancesLeaveInOneMessage)
{
    const std::uint16_t sd_port = flashtally::testing::free_port();
    auto settings = test_settings(peer_address, sd_port);
    settings.cyclic_offer_delay = std::chrono::milliseconds(100);
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    Test_echo_service first("1");
    Test_echo_service second("2");
    first.offer();
    second.offer();
    // Past both services' repetitions (20, 40, 80 ms after their first offer).
    std::this_thread::sleep_for(300ms);
    const Group_listener group(sd_port);
    std::size_t messages = 0;
    std::size_t with_both = 0;
    Sd_message message;
    sockaddr_in sender{};
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
        if (!group.receive(message, sender, 100ms)) {
            continue;
        }
        ++messages;
        with_both += message.entries.size() == 2U && message.entries[0].instance_id != message.entries[1].instance_id
                         ? 1U
                         : 0U;
    }
    // About ten cycles in the second, each one message with both offers.
    EXPECT_GE(messages, 6U);
    EXPECT_EQ(with_both, messages);
    second.stop_offer();
    first.stop_offer();
}

TEST_F(Someip_discovery, QuotaWarningsNameAtMostAFewHundredAddressesAndCountTheRest)
{
    ara::log::Log_capture capture;
    // Four addresses fill the service's quota of 256 with instances nobody looks for.
    std::uint16_t session = 1;
    for (int index = 0; index < 4; ++index) {
        const std::string address = "127.23.0." + std::to_string(index + 1);
        const Peer_sd_socket filler(sd_port_, address.c_str());
        flood(filler, static_cast<std::uint16_t>(1000 + index * 64), 64, session);
    }
    // Then 300 more addresses offer one instance each: every one is over the quota.
    for (int index = 0; index < 300; ++index) {
        const std::string address = "127.24." + std::to_string(index / 200) + "." + std::to_string(index % 200 + 1);
        const Peer_sd_socket late(sd_port_, address.c_str());
        late.multicast(message_of(1, true, {offer_entry(echo_service_id, static_cast<std::uint16_t>(2000 + index),
                                                        30, address.c_str(), 40001)}));
        // Paced, so that the client's receive buffer never overflows.
        std::this_thread::sleep_for(2ms);
    }
    const Peer_sd_socket owner(sd_port_);
    std::uint16_t owner_session = 1;
    ASSERT_TRUE(offered_until_known(owner, owner_session, {offer_of(1, 30, 40001)}, 1));
    std::size_t named = 0;
    std::size_t counted = 0;
    for (const auto& record : capture.records()) {
        const std::string text = record.text();
        named += text.rfind("SD: offers dropped, quota reached by 127.", 0) == 0 ? 1U : 0U;
        counted += text.rfind("SD: offers dropped, quota reached by further addresses:", 0) == 0 ? 1U : 0U;
    }
    EXPECT_EQ(named, 256U);
    EXPECT_EQ(counted, 1U);
}

}  // namespace
}  // namespace test
}  // namespace flashtally
