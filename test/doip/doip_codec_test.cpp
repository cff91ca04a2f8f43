#include "doip/doip_codec.hpp"
#include "doip/doip_stream_decoder.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using flashtally::doip::Doip_codec;
using flashtally::doip::Doip_stream_decoder;
using flashtally::doip::Header_check;
using flashtally::doip::Stream_event;
using flashtally::doip::Transport;
using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using Action = Header_check::Action;

constexpr std::size_t max_payload = 4096;

struct Header_case {
    const char* name;
    Transport transport;
    const char* header;
    Action action;
    std::uint8_t nack_code;
};

class Header_checks : public ::testing::TestWithParam<Header_case> {};

TEST_P(Header_checks, follow_the_generic_header_handling_in_its_order)
{
    const Doip_codec codec(max_payload);
    const auto header = hex_bytes(GetParam().header);
    ASSERT_EQ(header.size(), flashtally::doip::header_size);
    const Header_check check = codec.check_header(header.data(), GetParam().transport);
    EXPECT_EQ(check.action, GetParam().action);
    if (GetParam().action != Action::accept) {
        EXPECT_EQ(check.nack_code, GetParam().nack_code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Header_checks,
    ::testing::Values(
        Header_case{"routing_activation_2012", Transport::tcp, "02 fd 00 05 00 00 00 07", Action::accept, 0},
        Header_case{"routing_activation_2019_with_oem_bytes", Transport::tcp, "03 fc 00 05 00 00 00 0b",
                    Action::accept, 0},
        Header_case{"diagnostic_message", Transport::tcp, "02 fd 80 01 00 00 00 07", Action::accept, 0},
        Header_case{"diagnostic_message_of_the_largest_size", Transport::tcp, "02 fd 80 01 00 00 10 00",
                    Action::accept, 0},
        Header_case{"alive_check_response", Transport::tcp, "02 fd 00 08 00 00 00 02", Action::accept, 0},
        Header_case{"alive_check_request_of_a_tester", Transport::tcp, "02 fd 00 07 00 00 00 00", Action::accept, 0},
        Header_case{"inverse_not_matching", Transport::tcp, "02 fc 80 01 00 00 00 07", Action::close, 0x00},
        Header_case{"version_1_unsupported", Transport::tcp, "01 fe 80 01 00 00 00 07", Action::close, 0x00},
        Header_case{"version_ff_not_on_tcp", Transport::tcp, "ff 00 00 05 00 00 00 07", Action::close, 0x00},
        Header_case{"pattern_checked_before_the_type", Transport::tcp, "07 07 12 34 00 00 00 00", Action::close,
                    0x00},
        Header_case{"unknown_payload_type", Transport::tcp, "02 fd 12 34 00 00 00 04", Action::discard, 0x01},
        Header_case{"udp_only_type_on_tcp", Transport::tcp, "02 fd 00 01 00 00 00 00", Action::discard, 0x01},
        Header_case{"response_type_from_a_tester", Transport::tcp, "02 fd 80 02 00 00 00 05", Action::discard,
                    0x01},
        Header_case{"type_checked_before_the_size", Transport::tcp, "02 fd 12 34 ff ff ff ff", Action::discard,
                    0x01},
        Header_case{"diagnostic_message_too_large", Transport::tcp, "02 fd 80 01 00 00 10 01", Action::discard,
                    0x02},
        Header_case{"size_checked_before_the_length_rule", Transport::tcp, "02 fd 00 05 ff ff ff ff",
                    Action::discard, 0x02},
        Header_case{"routing_activation_of_8_bytes", Transport::tcp, "02 fd 00 05 00 00 00 08", Action::close, 0x04},
        Header_case{"routing_activation_too_short", Transport::tcp, "02 fd 00 05 00 00 00 06", Action::close, 0x04},
        Header_case{"diagnostic_message_without_user_data", Transport::tcp, "02 fd 80 01 00 00 00 04",
                    Action::close, 0x04},
        Header_case{"alive_check_response_too_long", Transport::tcp, "02 fd 00 08 00 00 00 03", Action::close,
                    0x04},
        Header_case{"vehicle_identification_with_any_version", Transport::udp, "ff 00 00 01 00 00 00 00",
                    Action::accept, 0},
        Header_case{"vehicle_identification_with_eid", Transport::udp, "02 fd 00 02 00 00 00 06", Action::accept, 0},
        Header_case{"vehicle_identification_with_vin", Transport::udp, "03 fc 00 03 00 00 00 11", Action::accept, 0},
        Header_case{"entity_status", Transport::udp, "02 fd 40 01 00 00 00 00", Action::accept, 0},
        Header_case{"power_mode", Transport::udp, "02 fd 40 03 00 00 00 00", Action::accept, 0},
        Header_case{"version_ff_only_for_vehicle_identification", Transport::udp, "ff 00 40 01 00 00 00 00",
                    Action::close, 0x00},
        Header_case{"tcp_only_type_on_udp", Transport::udp, "02 fd 80 01 00 00 00 05", Action::discard, 0x01},
        Header_case{"vin_of_16_bytes", Transport::udp, "02 fd 00 03 00 00 00 10", Action::close, 0x04}),
    [](const ::testing::TestParamInfo<Header_case>& info) { return std::string(info.param.name); });

TEST(Datagrams, must_hold_exactly_the_announced_payload)
{
    const Doip_codec codec(max_payload);
    const auto exact = hex_bytes("02 fd 00 02 00 00 00 06 00 1a 2b 3c 4d 5e");
    auto datagram = codec.decode_datagram(exact.data(), exact.size());
    ASSERT_TRUE(datagram.has_header);
    EXPECT_EQ(datagram.check.action, Action::accept);
    EXPECT_EQ(hex_text(datagram.message.payload), "00 1a 2b 3c 4d 5e");

    for (const char* wrong : {"02 fd 00 02 00 00 00 06 00 1a 2b 3c 4d", "02 fd 00 01 00 00 00 00 ff"}) {
        const auto bytes = hex_bytes(wrong);
        datagram = codec.decode_datagram(bytes.data(), bytes.size());
        EXPECT_EQ(datagram.check.action, Action::close) << wrong;
        EXPECT_EQ(datagram.check.nack_code, 0x04) << wrong;
    }

    const auto short_datagram = hex_bytes("02 fd 00 01 00 00 00");
    EXPECT_FALSE(codec.decode_datagram(short_datagram.data(), short_datagram.size()).has_header);
}

TEST(Payloads, decode_the_fields_of_the_received_messages)
{
    const Doip_codec codec(max_payload);
    const auto activation = codec.decode_routing_activation(hex_bytes("0e 80 00 00 00 00 00 11 22 33 44"));
    EXPECT_EQ(activation.source_address, 0x0E80);
    EXPECT_EQ(activation.activation_type, 0x00);

    const auto message = codec.decode_diagnostic_message(hex_bytes("0e 80 10 00 22 17 f0 17 f2"));
    EXPECT_EQ(message.source_address, 0x0E80);
    EXPECT_EQ(message.target_address, 0x1000);
    EXPECT_EQ(hex_text(message.user_data), "22 17 f0 17 f2");

    EXPECT_EQ(codec.decode_alive_check_response(hex_bytes("0e 81")), 0x0E81);
    EXPECT_THROW(codec.decode_diagnostic_message(hex_bytes("0e 80 10 00")), std::invalid_argument);
}

TEST(Frames, carry_the_header_and_the_payload_of_each_message_the_gateway_sends)
{
    const Doip_codec codec(max_payload);
    EXPECT_EQ(hex_text(codec.generic_nack(0x02, 0x04)), "02 fd 00 00 00 00 00 01 04");
    EXPECT_EQ(hex_text(codec.routing_activation_response(0x03, 0x0E80, 0x1000, 0x10)),
              "03 fc 00 06 00 00 00 09 0e 80 10 00 10 00 00 00 00");
    EXPECT_EQ(hex_text(codec.diagnostic_message(0x02, 0x1000, 0x0E80, {0x62, 0x17, 0xF2, 0x01})),
              "02 fd 80 01 00 00 00 08 10 00 0e 80 62 17 f2 01");
    EXPECT_EQ(hex_text(codec.diagnostic_ack(0x02, 0x1000, 0x0E80, 0x00)),
              "02 fd 80 02 00 00 00 05 10 00 0e 80 00");
    EXPECT_EQ(hex_text(codec.diagnostic_ack(0x02, 0x1234, 0x0E80, 0x03)),
              "02 fd 80 03 00 00 00 05 12 34 0e 80 03");
    EXPECT_EQ(hex_text(codec.alive_check_request(0x02)), "02 fd 00 07 00 00 00 00");
    EXPECT_EQ(hex_text(codec.alive_check_response(0x02, 0x1000)), "02 fd 00 08 00 00 00 02 10 00");
    EXPECT_EQ(hex_text(codec.power_mode_response(0x03, 0x01)), "03 fc 40 04 00 00 00 01 01");
    EXPECT_EQ(hex_text(codec.entity_status_response(0x02, {2, 1, 4096})),
              "02 fd 40 02 00 00 00 07 01 02 01 00 00 10 00");

    flashtally::doip::Vehicle_identity identity;
    const std::string vin = "WF0XXXGCDX1234567";
    std::copy(vin.begin(), vin.end(), identity.vin.begin());
    identity.logical_address = 0x1000;
    identity.eid = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    identity.gid.fill(0xFF);
    EXPECT_EQ(hex_text(codec.vehicle_identification_response(0x02, identity)),
              "02 fd 00 04 00 00 00 20 57 46 30 58 58 58 47 43 44 58 31 32 33 34 35 36 37 10 00 00 1a 2b 3c 4d 5e "
              "ff ff ff ff ff ff 00");
}

std::string describe(const std::vector<Stream_event>& events)
{
    std::string text;
    for (const Stream_event& event : events) {
        if (!text.empty()) {
            text += " | ";
        }
        if (event.kind == Stream_event::Kind::message) {
            char type[8];
            std::snprintf(type, sizeof(type), "%04x", event.message.header.payload_type);
            text += std::string("message ") + type + " [" + hex_text(event.message.payload) + "]";
        } else {
            text += "refused " + std::to_string(event.check.nack_code) +
                    (event.check.action == Action::close ? " close" : " discard");
        }
    }
    return text;
}

struct Stream_case {
    const char* name;
    const char* bytes;
    const char* events;
};

class Stream_splitting : public ::testing::TestWithParam<Stream_case> {};

// The same events whether the bytes arrive at once or one by one.
TEST_P(Stream_splitting, yields_the_same_events_for_any_chunking)
{
    const Doip_codec codec(16);
    const auto bytes = hex_bytes(GetParam().bytes);
    Doip_stream_decoder whole(codec);
    EXPECT_EQ(describe(whole.feed(bytes.data(), bytes.size())), GetParam().events);
    Doip_stream_decoder bytewise(codec);
    std::vector<Stream_event> events;
    for (const std::uint8_t byte : bytes) {
        for (Stream_event& event : bytewise.feed(&byte, 1)) {
            events.push_back(std::move(event));
        }
    }
    EXPECT_EQ(describe(events), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Stream_splitting,
    ::testing::Values(
        Stream_case{"two_messages", "02 fd 00 07 00 00 00 00 02 fd 80 01 00 00 00 05 0e 80 10 00 3e",
                    "message 0007 [] | message 8001 [0e 80 10 00 3e]"},
        Stream_case{"unknown_type_skipped_then_next_message",
                    "02 fd 12 34 00 00 00 03 aa bb cc 02 fd 00 08 00 00 00 02 0e 80",
                    "refused 1 discard | message 0008 [0e 80]"},
        Stream_case{"too_large_skipped_without_keeping_it",
                    "02 fd 80 01 00 00 00 11 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 "
                    "02 fd 00 07 00 00 00 00",
                    "refused 2 discard | message 0007 []"},
        Stream_case{"wrong_pattern_ends_decoding", "02 02 00 07 00 00 00 00 02 fd 00 07 00 00 00 00",
                    "refused 0 close"},
        Stream_case{"invalid_length_ends_decoding", "02 fd 00 05 00 00 00 08 00 00 00 00 00 00 00 00",
                    "refused 4 close"},
        Stream_case{"incomplete_message_waits", "02 fd 80 01 00 00 00 06 0e 80 10", ""}),
    [](const ::testing::TestParamInfo<Stream_case>& info) { return std::string(info.param.name); });

}  // namespace
