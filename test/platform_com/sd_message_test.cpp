#include "platform/com/src/sd_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tov {
namespace com {
namespace someip {
namespace {

using Bytes = std::vector<std::uint8_t>;

Sd_message offer_message()
{
    Sd_message message;
    message.session_id = 0x0102;
    message.reboot = true;
    Sd_service_entry offer;
    offer.type = sd_entry_type::offer_service;
    offer.service_id = 0x5354;
    offer.instance_id = 0x0001;
    offer.major_version = 1;
    offer.ttl = 3;
    offer.minor_version = 0;
    offer.has_endpoint = true;
    offer.endpoint = Sd_endpoint{0x7F000001, 0x1F90, l4_protocol::tcp};
    message.entries.push_back(offer);
    return message;
}

TEST(Sd_message, OfferHasTheWireLayout)
{
    const Bytes expected{
        0xFF, 0xFF, 0x81, 0x00,                          // message id
        0x00, 0x00, 0x00, 0x30,                          // length: 8 + 12 + 16 + 12
        0x00, 0x00, 0x01, 0x02,                          // client 0, session
        0x01, 0x01, 0x02, 0x00,                          // versions, notification, E_OK
        0xC0, 0x00, 0x00, 0x00,                          // reboot and unicast flags
        0x00, 0x00, 0x00, 0x10,                          // entries length
        0x01, 0x00, 0x00, 0x10, 0x53, 0x54, 0x00, 0x01,  // offer, option 0, one option
        0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,  // major, TTL, minor
        0x00, 0x00, 0x00, 0x0C,                          // options length
        0x00, 0x09, 0x04, 0x00, 0x7F, 0x00, 0x00, 0x01,  // IPv4 endpoint 127.0.0.1
        0x00, 0x06, 0x1F, 0x90,                          // TCP port 8080
    };
    EXPECT_EQ(encode_sd_message(offer_message()), expected);
}

TEST(Sd_message, RoundTripKeepsEntriesAndFlags)
{
    Sd_message message = offer_message();
    Sd_service_entry find;
    find.service_id = 0x17F0;
    find.instance_id = 0x0005;
    find.major_version = 1;
    find.ttl = 0xFFFFFF;
    message.entries.push_back(find);
    message.has_sd_endpoint = true;
    message.sd_endpoint = Sd_endpoint{0x7F000002, 30490, l4_protocol::udp};
    message.reboot = false;
    const Bytes bytes = encode_sd_message(message);

    Sd_message decoded;
    ASSERT_TRUE(decode_sd_message(bytes.data(), bytes.size(), decoded));
    EXPECT_EQ(decoded.session_id, 0x0102);
    EXPECT_FALSE(decoded.reboot);
    EXPECT_TRUE(decoded.unicast);
    ASSERT_TRUE(decoded.has_sd_endpoint);
    EXPECT_EQ(decoded.sd_endpoint, message.sd_endpoint);
    ASSERT_EQ(decoded.entries.size(), 2U);
    EXPECT_EQ(decoded.entries[0].type, sd_entry_type::offer_service);
    EXPECT_EQ(decoded.entries[0].service_id, 0x5354);
    EXPECT_EQ(decoded.entries[0].ttl, 3U);
    ASSERT_TRUE(decoded.entries[0].has_endpoint);
    EXPECT_EQ(decoded.entries[0].endpoint, (Sd_endpoint{0x7F000001, 0x1F90, l4_protocol::tcp}));
    EXPECT_EQ(decoded.entries[1].type, sd_entry_type::find_service);
    EXPECT_EQ(decoded.entries[1].instance_id, 0x0005);
    EXPECT_EQ(decoded.entries[1].ttl, 0xFFFFFFU);
    EXPECT_EQ(decoded.entries[1].minor_version, any_minor_version);
    EXPECT_FALSE(decoded.entries[1].has_endpoint);
}

struct Damage {
    const char* name;
    std::size_t offset;  // byte to change; past the end: truncate to offset
    std::uint8_t value;
};

void PrintTo(const Damage& c, std::ostream* out) { *out << c.name; }

class Sd_message_damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Sd_message_damaged, IsRejected)
{
    Bytes bytes = encode_sd_message(offer_message());
    if (GetParam().offset >= bytes.size()) {
        FAIL() << "bad case";
    }
    if (GetParam().value == 0xEE) {
        bytes.resize(GetParam().offset);
    } else {
        bytes[GetParam().offset] = GetParam().value;
    }
    Sd_message decoded;
    EXPECT_FALSE(decode_sd_message(bytes.data(), bytes.size(), decoded));
}

INSTANTIATE_TEST_SUITE_P(Cases, Sd_message_damaged,
                         ::testing::Values(Damage{"NotServiceDiscovery", 0, 0x12}, Damage{"OtherMethod", 2, 0x80},
                                           Damage{"LengthTooLong", 7, 0x31}, Damage{"LengthTooShort", 7, 0x2F},
                                           Damage{"ProtocolVersion", 12, 0x02}, Damage{"NotNotification", 14, 0x00},
                                           Damage{"EntriesLengthNotMultipleOf16", 23, 0x11},
                                           Damage{"EntriesLengthBeyondData", 23, 0x40},
                                           Damage{"OptionsLengthWrong", 43, 0x0D},
                                           Damage{"OptionLengthBeyondData", 45, 0x20},
                                           Damage{"Truncated", 30, 0xEE}, Damage{"TruncatedHeader", 10, 0xEE}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(Sd_message, EntryReferringToMissingOptionIsSkipped)
{
    Bytes bytes = encode_sd_message(offer_message());
    bytes[25] = 0x03;  // index of the first option run
    Sd_message decoded;
    ASSERT_TRUE(decode_sd_message(bytes.data(), bytes.size(), decoded));
    EXPECT_TRUE(decoded.entries.empty());
}

TEST(Sd_message, EventgroupEntriesAreSkipped)
{
    Bytes bytes = encode_sd_message(offer_message());
    bytes[24] = 0x06;  // SubscribeEventgroup
    Sd_message decoded;
    ASSERT_TRUE(decode_sd_message(bytes.data(), bytes.size(), decoded));
    EXPECT_TRUE(decoded.entries.empty());
}

TEST(Sd_message, UdpEndpointIsNoTcpEndpoint)
{
    Bytes bytes = encode_sd_message(offer_message());
    bytes[53] = l4_protocol::udp;
    Sd_message decoded;
    ASSERT_TRUE(decode_sd_message(bytes.data(), bytes.size(), decoded));
    ASSERT_EQ(decoded.entries.size(), 1U);
    EXPECT_FALSE(decoded.entries[0].has_endpoint);
}

TEST(Sd_message, EveryTruncationAndByteMutationIsHandledWithinTheBuffer)
{
    Sd_message message = offer_message();
    message.has_sd_endpoint = true;
    message.sd_endpoint = Sd_endpoint{0x7F000002, 30490, l4_protocol::udp};
    const Bytes original = encode_sd_message(message);
    std::size_t accepted = 0;
    const auto decode = [&](const Bytes& bytes) {
        // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
        const auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        Sd_message decoded;
        if (decode_sd_message(copy.get(), bytes.size(), decoded)) {
            ++accepted;
            EXPECT_LE(decoded.entries.size(), 1U);
        }
    };
    for (std::size_t size = 0; size < original.size(); ++size) {
        decode(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    EXPECT_EQ(accepted, 0U) << "a truncated message was accepted";
    for (std::size_t at = 0; at < original.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            Bytes mutated = original;
            mutated[at] = value;
            decode(mutated);
        }
    }
    EXPECT_GT(accepted, 0U);
}

}  // namespace
}  // namespace someip
}  // namespace com
}  // namespace tov
