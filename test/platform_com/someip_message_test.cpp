#include "platform/com/src/someip_message.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tov {
namespace com {
namespace someip {
namespace {

TEST(Someip_header, EncodesBigEndianWithLengthFromPayload)
{
    Header header;
    header.service_id = 0x5354;
    header.method_id = 0x0001;
    header.length = 0xDEAD;  // recomputed
    header.client_id = 0x1234;
    header.session_id = 0xABCD;
    header.interface_version = 0x01;
    header.message_type = message_type::request;
    const std::vector<std::uint8_t> payload{0xAA, 0xBB, 0xCC};
    const auto bytes = encode_message(header, payload.data(), payload.size());
    const std::vector<std::uint8_t> expected{0x53, 0x54, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x12, 0x34,
                                             0xAB, 0xCD, 0x01, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(bytes, expected);

    const Header decoded = decode_header(bytes.data());
    EXPECT_EQ(decoded.service_id, 0x5354);
    EXPECT_EQ(decoded.method_id, 0x0001);
    EXPECT_EQ(decoded.length, 11U);
    EXPECT_EQ(decoded.client_id, 0x1234);
    EXPECT_EQ(decoded.session_id, 0xABCD);
    EXPECT_EQ(decoded.protocol_version, 1);
    EXPECT_EQ(decoded.payload_size(), 3U);
}

TEST(Someip_header, LengthMustCoverRequestIdAndStayWithinTheLimit)
{
    Header header;
    header.length = 7;
    EXPECT_FALSE(length_acceptable(header, 100));
    header.length = 8;
    EXPECT_TRUE(length_acceptable(header, 100));
    header.length = 108;
    EXPECT_TRUE(length_acceptable(header, 100));
    header.length = 109;
    EXPECT_FALSE(length_acceptable(header, 100));
    header.length = 0xFFFFFFFF;
    EXPECT_FALSE(length_acceptable(header, 100));
}

struct Outgoing_case {
    std::uint8_t binding_result;
    std::uint8_t message_type;
    std::uint8_t return_code;
};

void PrintTo(const Outgoing_case& c, std::ostream* out) { *out << "result " << static_cast<int>(c.binding_result); }

class Outgoing_reply : public ::testing::TestWithParam<Outgoing_case> {};

TEST_P(Outgoing_reply, BindingResultBecomesTypeAndReturnCode)
{
    const Wire_reply wire = wire_reply_for(GetParam().binding_result);
    EXPECT_EQ(wire.message_type, GetParam().message_type);
    EXPECT_EQ(wire.return_code, GetParam().return_code);
}

INSTANTIATE_TEST_SUITE_P(Table, Outgoing_reply,
                         ::testing::Values(Outgoing_case{0x00, 0x80, 0x00},  // success
                                           Outgoing_case{0x02, 0x81, 0x22},  // application error 2
                                           Outgoing_case{0x01, 0x81, 0x21},
                                           Outgoing_case{0x3E, 0x81, 0x5E},  // last that fits
                                           Outgoing_case{0x3F, 0x81, 0x01},  // does not fit: E_NOT_OK
                                           Outgoing_case{0x80, 0x81, 0x09},  // undecodable: malformed
                                           Outgoing_case{0xFF, 0x81, 0x01}));

struct Incoming_case {
    std::uint8_t message_type;
    std::uint8_t return_code;
    std::uint8_t binding_code;
};

void PrintTo(const Incoming_case& c, std::ostream* out) { *out << "type " << static_cast<int>(c.message_type) << " code " << static_cast<int>(c.return_code); }

class Incoming_answer : public ::testing::TestWithParam<Incoming_case> {};

TEST_P(Incoming_answer, TypeAndReturnCodeBecomeTheHandlersCode)
{
    EXPECT_EQ(binding_code_for(GetParam().message_type, GetParam().return_code), GetParam().binding_code);
}

INSTANTIATE_TEST_SUITE_P(Table, Incoming_answer,
                         ::testing::Values(Incoming_case{0x80, 0x00, 0x00}, Incoming_case{0x81, 0x00, 0x81},
                                           Incoming_case{0x81, 0x01, 0x81}, Incoming_case{0x81, 0x02, 0x82},
                                           Incoming_case{0x81, 0x03, 0x82}, Incoming_case{0x81, 0x04, 0xFF},
                                           Incoming_case{0x81, 0x05, 0xFF}, Incoming_case{0x81, 0x06, 0x86},
                                           Incoming_case{0x81, 0x07, 0x81}, Incoming_case{0x81, 0x08, 0x81},
                                           Incoming_case{0x81, 0x09, 0x81}, Incoming_case{0x81, 0x0A, 0x81},
                                           Incoming_case{0x81, 0x20, 0x81},  // 0x20 + 0 is no error code
                                           Incoming_case{0x81, 0x22, 0x02}, Incoming_case{0x81, 0x5E, 0x3E},
                                           Incoming_case{0x81, 0x5F, 0x81}, Incoming_case{0x80, 0x22, 0x02},
                                           Incoming_case{0x02, 0x00, 0x81}));

TEST(Someip_result_codes, EveryApplicationErrorCodeSurvivesTheRoundTrip)
{
    for (std::uint8_t code = 1; code <= binding_code::application_error_max; ++code) {
        const Wire_reply wire = wire_reply_for(code);
        EXPECT_EQ(binding_code_for(wire.message_type, wire.return_code), code) << static_cast<int>(code);
    }
}

}  // namespace
}  // namespace someip
}  // namespace com
}  // namespace tov
