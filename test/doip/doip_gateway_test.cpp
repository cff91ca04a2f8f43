#include "doip/doip_gateway.hpp"
#include "test/doip/raw_tester.hpp"
#include "test/support/fake_remote_instance.hpp"
#include "test/support/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::doip::Doip_gateway;
using flashtally::doip::Gateway_settings;
using flashtally::testing::Fake_remote_instance;
using flashtally::testing::Fake_runtime_scope;
using flashtally::testing::Raw_tester;
using std::chrono::milliseconds;

constexpr const char* activated_0e80 = "02 fd 00 06 00 00 00 09 0e 80 10 00 10 00 00 00 00";
constexpr const char* ack_0e80 = "02 fd 80 02 00 00 00 05 10 00 0e 80 00";
constexpr const char* tester_present = "02 fd 80 01 00 00 00 06 0e 80 10 00 3e 00";
constexpr const char* tester_present_answer = "02 fd 80 01 00 00 00 06 10 00 0e 80 7e 00";
constexpr const char* alive_check_request = "02 fd 00 07 00 00 00 00";

// A gateway on an ephemeral loopback port with one socket slot, short timers and the DID services of a fake
// runtime, answered by the test.
class Doip_gateway_test : public ::testing::Test {
protected:
    Doip_gateway_test()
    {
        runtime.runtime().add_instance(zel::com::runtime::Service_handle(
            zel::com::runtime::Service_id("quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance"),
            zel::com::runtime::Instance_id("1"), remote));
    }

    void start(std::size_t sockets = 1, const std::function<void(Gateway_settings&)>& adjust = {})
    {
        Gateway_settings settings;
        settings.server.port = 0;
        settings.server.identity.logical_address = 0x1000;
        const std::string vin = "WF0XXXGCDX1234567";
        std::copy(vin.begin(), vin.end(), settings.server.identity.vin.begin());
        settings.server.identity.eid = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
        settings.server.identity.gid.fill(0xFF);
        settings.server.initial_inactivity = milliseconds(300);
        settings.server.alive_check_timeout = milliseconds(200);
        settings.server.max_payload_size = 64;
        settings.sockets = sockets;
        settings.dids = flashtally::doip::default_did_table("1");
        if (adjust) {
            adjust(settings);
        }
        gateway = std::make_unique<Doip_gateway>(settings);
        gateway->start();
    }

    std::unique_ptr<Raw_tester> activated_tester(std::uint16_t source = 0x0E80)
    {
        auto tester = std::make_unique<Raw_tester>(gateway->port());
        char expected[64];
        std::snprintf(expected, sizeof(expected), "02 fd 00 06 00 00 00 09 %02x %02x 10 00 10 00 00 00 00",
                      source >> 8U, source & 0xFFU);
        EXPECT_EQ(tester->activate(source), expected);
        return tester;
    }

    Fake_runtime_scope runtime;
    std::shared_ptr<Fake_remote_instance> remote = std::make_shared<Fake_remote_instance>();
    std::unique_ptr<Doip_gateway> gateway;
};

TEST_F(Doip_gateway_test, acknowledges_a_read_then_answers_it_from_the_service)
{
    start();
    auto tester = activated_tester();
    tester->send("02 fd 80 01 00 00 00 07 0e 80 10 00 22 17 f2");
    EXPECT_EQ(tester->receive(), ack_0e80);
    ASSERT_TRUE(remote->wait_for_requests(1, std::chrono::seconds(5)));
    remote->answer(0, 0, {0x01});
    // A read slower than P2 is announced as pending first.
    std::string response = tester->receive();
    if (response == "02 fd 80 01 00 00 00 07 10 00 0e 80 7f 22 78") {
        response = tester->receive();
    }
    EXPECT_EQ(response, "02 fd 80 01 00 00 00 08 10 00 0e 80 62 17 f2 01");
}

TEST_F(Doip_gateway_test, refuses_diagnostic_messages_without_routing_activation_and_closes)
{
    start();
    Raw_tester tester(gateway->port());
    tester.send(tester_present);
    EXPECT_EQ(tester.receive(), "02 fd 80 03 00 00 00 05 10 00 0e 80 02");
    EXPECT_EQ(tester.receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, refuses_a_source_address_other_than_the_registered_one)
{
    start();
    auto tester = activated_tester();
    tester->send("02 fd 80 01 00 00 00 06 0e 81 10 00 3e 00");
    EXPECT_EQ(tester->receive(), "02 fd 80 03 00 00 00 05 10 00 0e 81 02");
    EXPECT_EQ(tester->receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, refuses_an_unknown_target_address_and_keeps_the_connection)
{
    start();
    auto tester = activated_tester();
    tester->send("02 fd 80 01 00 00 00 06 0e 80 20 00 3e 00");
    EXPECT_EQ(tester->receive(), "02 fd 80 03 00 00 00 05 20 00 0e 80 03");
    tester->send(tester_present);
    EXPECT_EQ(tester->receive(), ack_0e80);
    EXPECT_EQ(tester->receive(), tester_present_answer);
}

TEST_F(Doip_gateway_test, answers_a_repeated_activation_and_refuses_another_source_on_the_same_socket)
{
    start();
    auto tester = activated_tester();
    EXPECT_EQ(tester->activate(0x0E80), activated_0e80);
    EXPECT_EQ(tester->activate(0x0E81), "02 fd 00 06 00 00 00 09 0e 81 10 00 02 00 00 00 00");
    EXPECT_EQ(tester->receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, refuses_source_addresses_outside_the_tester_range_and_other_activation_types)
{
    start();
    Raw_tester outside(gateway->port());
    EXPECT_EQ(outside.activate(0x0D00), "02 fd 00 06 00 00 00 09 0d 00 10 00 00 00 00 00 00");
    EXPECT_EQ(outside.receive(), Raw_tester::closed);
    Raw_tester other_type(gateway->port());
    other_type.send("02 fd 00 05 00 00 00 07 0e 80 01 00 00 00 00");
    EXPECT_EQ(other_type.receive(), "02 fd 00 06 00 00 00 09 0e 80 10 00 06 00 00 00 00");
    EXPECT_EQ(other_type.receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, keeps_a_busy_slot_whose_tester_answers_the_alive_check)
{
    start();
    auto first = activated_tester(0x0E80);
    Raw_tester second(gateway->port());
    second.send("02 fd 00 05 00 00 00 07 0e 81 00 00 00 00 00");
    EXPECT_EQ(first->receive(), alive_check_request);
    first->send("02 fd 00 08 00 00 00 02 0e 80");
    EXPECT_EQ(second.receive(), "02 fd 00 06 00 00 00 09 0e 81 10 00 01 00 00 00 00");
    EXPECT_EQ(second.receive(), Raw_tester::closed);
    first->send(tester_present);
    EXPECT_EQ(first->receive(), ack_0e80);
}

TEST_F(Doip_gateway_test, gives_the_slot_of_a_silent_tester_to_the_new_one)
{
    start();
    auto first = activated_tester(0x0E80);
    Raw_tester second(gateway->port());
    EXPECT_EQ(second.activate(0x0E81), "02 fd 00 06 00 00 00 09 0e 81 10 00 10 00 00 00 00");
    EXPECT_EQ(first->receive(), alive_check_request);
    EXPECT_EQ(first->receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, refuses_an_active_source_address_on_a_second_socket_while_the_first_answers)
{
    start(2);
    auto first = activated_tester(0x0E80);
    Raw_tester second(gateway->port());
    second.send("02 fd 00 05 00 00 00 07 0e 80 00 00 00 00 00");
    EXPECT_EQ(first->receive(), alive_check_request);
    first->send("02 fd 00 08 00 00 00 02 0e 80");
    EXPECT_EQ(second.receive(), "02 fd 00 06 00 00 00 09 0e 80 10 00 03 00 00 00 00");
    EXPECT_EQ(second.receive(), Raw_tester::closed);
}

TEST_F(Doip_gateway_test, closes_a_connection_without_routing_activation_after_the_initial_inactivity_time)
{
    start();
    Raw_tester tester(gateway->port());
    EXPECT_EQ(tester.receive(std::chrono::seconds(5)), Raw_tester::closed);
}

// Room for two connections without routing activation, one of them per address, and a long initial inactivity
// time, so that only the pool closes them.
void small_pool(Gateway_settings& settings)
{
    settings.server.initial_inactivity = std::chrono::seconds(30);
    settings.server.max_unactivated_connections = 2;
    settings.server.max_unactivated_per_source = 1;
}

// True while the connection is open and has nothing to read.
bool still_open(Raw_tester& tester) { return tester.receive(milliseconds(200)) == Raw_tester::nothing; }

struct Giving_way_case {
    const char* name;
    // The addresses of two connections that never activate, the older first, and of the newcomer.
    const char* older;
    const char* younger;
    const char* newcomer;
    // Which of the two gives way: 0 the older, 1 the younger.
    std::size_t gives_way;
};

class Giving_way : public Doip_gateway_test, public ::testing::WithParamInterface<Giving_way_case> {};

TEST_P(Giving_way, a_newcomer_takes_the_place_of_the_oldest_unactivated_connection)
{
    start(1, small_pool);
    Raw_tester older(gateway->port(), SOCK_STREAM, GetParam().older);
    Raw_tester younger(gateway->port(), SOCK_STREAM, GetParam().younger);
    Raw_tester newcomer(gateway->port(), SOCK_STREAM, GetParam().newcomer);
    Raw_tester* const given_way[] = {&older, &younger};

    EXPECT_EQ(given_way[GetParam().gives_way]->receive(), Raw_tester::closed);
    EXPECT_EQ(newcomer.activate(0x0E80), activated_0e80);
    EXPECT_TRUE(still_open(*given_way[1 - GetParam().gives_way]));
}

INSTANTIATE_TEST_SUITE_P(
    Pool, Giving_way,
    ::testing::Values(
        // The newcomer's address has its one place taken: its own connection goes, not the older one.
        Giving_way_case{"of_its_address", "127.0.0.2", "127.0.0.3", "127.0.0.3", 1},
        Giving_way_case{"when_the_pool_is_full", "127.0.0.2", "127.0.0.3", "127.0.0.4", 0}),
    [](const ::testing::TestParamInfo<Giving_way_case>& info) { return std::string(info.param.name); });

// Connections that never activate neither take a socket slot nor push an activated tester out.
TEST_F(Doip_gateway_test, unactivated_connections_leave_the_slots_to_the_testers)
{
    start(2, small_pool);
    auto first = activated_tester(0x0E80);
    std::vector<std::unique_ptr<Raw_tester>> idle;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        idle.push_back(std::make_unique<Raw_tester>(gateway->port(), SOCK_STREAM, address));
    }
    EXPECT_EQ(idle[0]->receive(), Raw_tester::closed);
    EXPECT_EQ(idle[1]->receive(), Raw_tester::closed);

    auto second = activated_tester(0x0E81);
    for (Raw_tester* tester : {first.get(), second.get()}) {
        tester->send(tester == first.get() ? tester_present : "02 fd 80 01 00 00 00 06 0e 81 10 00 3e 00");
        EXPECT_NE(tester->receive(), Raw_tester::closed);
    }
    // The second tester waited in the pool like any newcomer, in the place of the oldest; the youngest stays.
    EXPECT_EQ(idle[2]->receive(), Raw_tester::closed);
    EXPECT_TRUE(still_open(*idle[3]));
}

TEST_F(Doip_gateway_test, answers_an_alive_check_request_of_the_tester)
{
    start();
    auto tester = activated_tester();
    tester->send(alive_check_request);
    EXPECT_EQ(tester->receive(), "02 fd 00 08 00 00 00 02 10 00");
}

struct Header_case {
    const char* name;
    const char* frame;
    const char* nack;
    bool connection_kept;
};

// One byte more than the gateway's largest payload of 64 bytes.
std::string oversize_frame()
{
    std::string frame = "02 fd 80 01 00 00 00 41";
    for (int i = 0; i < 0x41; ++i) {
        frame += " 00";
    }
    return frame;
}
const std::string too_large_frame = oversize_frame();

class Refused_headers : public Doip_gateway_test, public ::testing::WithParamInterface<Header_case> {};

TEST_P(Refused_headers, get_a_generic_negative_acknowledge_and_close_only_when_the_standard_says)
{
    start();
    auto tester = activated_tester();
    tester->send(GetParam().frame);
    EXPECT_EQ(tester->receive(), GetParam().nack);
    if (GetParam().connection_kept) {
        tester->send(tester_present);
        EXPECT_EQ(tester->receive(), ack_0e80);
        EXPECT_EQ(tester->receive(), tester_present_answer);
    } else {
        EXPECT_EQ(tester->receive(), Raw_tester::closed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Refused_headers,
    ::testing::Values(
        Header_case{"wrong_pattern", "02 02 80 01 00 00 00 06 0e 80 10 00 3e 00", "02 fd 00 00 00 00 00 01 00", false},
        Header_case{"unknown_payload_type", "02 fd 12 34 00 00 00 02 aa bb", "02 fd 00 00 00 00 00 01 01", true},
        Header_case{"too_large_then_skipped", too_large_frame.c_str(), "02 fd 00 00 00 00 00 01 02", true},
        Header_case{"invalid_payload_length", "02 fd 00 08 00 00 00 05 0e 80 00 00 00", "02 fd 00 00 00 00 00 01 04",
                    false}),
    [](const ::testing::TestParamInfo<Header_case>& info) { return std::string(info.param.name); });

struct Datagram_case {
    const char* name;
    const char* request;
    const char* response;
};

class Datagrams : public Doip_gateway_test, public ::testing::WithParamInterface<Datagram_case> {};

TEST_P(Datagrams, are_answered_on_udp)
{
    start();
    Raw_tester tester(gateway->port(), SOCK_DGRAM);
    tester.send(GetParam().request);
    EXPECT_EQ(tester.receive(milliseconds(std::string(GetParam().response) == Raw_tester::nothing ? 300 : 5000)),
              GetParam().response);
}

constexpr const char* identification_2012 =
    "02 fd 00 04 00 00 00 20 57 46 30 58 58 58 47 43 44 58 31 32 33 34 35 36 37 10 00 00 1a 2b 3c 4d 5e "
    "ff ff ff ff ff ff 00";

INSTANTIATE_TEST_SUITE_P(
    Udp, Datagrams,
    ::testing::Values(
        Datagram_case{"vehicle_identification_any_version", "ff 00 00 01 00 00 00 00",
                      "03 fc 00 04 00 00 00 20 57 46 30 58 58 58 47 43 44 58 31 32 33 34 35 36 37 10 00 00 1a 2b 3c 4d "
                      "5e ff ff ff ff ff ff 00"},
        Datagram_case{"vehicle_identification_2012", "02 fd 00 01 00 00 00 00", identification_2012},
        Datagram_case{"by_matching_eid", "02 fd 00 02 00 00 00 06 00 1a 2b 3c 4d 5e", identification_2012},
        Datagram_case{"by_other_eid", "02 fd 00 02 00 00 00 06 00 1a 2b 3c 4d 5f", Raw_tester::nothing},
        Datagram_case{"by_matching_vin", "02 fd 00 03 00 00 00 11 57 46 30 58 58 58 47 43 44 58 31 32 33 34 35 36 37",
                      identification_2012},
        Datagram_case{"by_other_vin", "02 fd 00 03 00 00 00 11 57 46 30 58 58 58 47 43 44 58 31 32 33 34 35 36 38",
                      Raw_tester::nothing},
        Datagram_case{"entity_status", "02 fd 40 01 00 00 00 00", "02 fd 40 02 00 00 00 07 01 01 00 00 00 00 40"},
        Datagram_case{"power_mode", "02 fd 40 03 00 00 00 00", "02 fd 40 04 00 00 00 01 01"},
        Datagram_case{"tcp_type", "02 fd 00 05 00 00 00 07 0e 80 00 00 00 00 00", "02 fd 00 00 00 00 00 01 01"},
        Datagram_case{"wrong_pattern", "02 00 00 01 00 00 00 00", "02 fd 00 00 00 00 00 01 00"},
        Datagram_case{"length_past_the_datagram", "02 fd 00 02 00 00 00 06 00 1a", "02 fd 00 00 00 00 00 01 04"}),
    [](const ::testing::TestParamInfo<Datagram_case>& info) { return std::string(info.param.name); });

TEST_F(Doip_gateway_test, refuses_to_start_on_a_port_in_use)
{
    start();
    Gateway_settings settings;
    settings.server.port = gateway->port();
    Doip_gateway second(settings);
    EXPECT_THROW(second.start(), std::runtime_error);
}

TEST_F(Doip_gateway_test, stops_with_testers_connected)
{
    start();
    auto tester = activated_tester();
    gateway->stop();
    EXPECT_EQ(tester->receive(), Raw_tester::closed);
}

}  // namespace
