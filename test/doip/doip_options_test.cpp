#include "cli/command_line.hpp"
#include "tools/flashtally_doip/doip_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flashtally::cli::Usage_error;
using flashtally::doip_tool::parse_doip_options;

TEST(Doip_options, default_to_loopback_port_13400_and_the_documented_identity)
{
    const auto options = parse_doip_options({});
    const auto& server = options.gateway.server;
    EXPECT_EQ(server.address, "127.0.0.1");
    EXPECT_EQ(server.port, 13400);
    EXPECT_EQ(server.identity.logical_address, 0x1000);
    EXPECT_EQ(options.gateway.testers.first, 0x0E00);
    EXPECT_EQ(options.gateway.testers.last, 0x0FFF);
    EXPECT_EQ(options.gateway.sockets, 2U);
    for (const auto byte : server.identity.vin) {
        EXPECT_EQ(byte, 0xFF);
    }
    for (const auto byte : server.identity.gid) {
        EXPECT_EQ(byte, 0xFF);
    }
    for (const auto byte : server.identity.eid) {
        EXPECT_EQ(byte, 0x00);
    }
    EXPECT_TRUE(options.did_table_path.empty());
}

TEST(Doip_options, take_every_setting)
{
    const auto options = parse_doip_options({"--listen", "192.168.0.10", "--port=13401", "--logical-address",
                                             "0x2001", "--testers", "0x0E80-0x0E8F",
                                             "--sockets", "4", "--vin", "WF0XXXGCDX1234567", "--eid",
                                             "00:1a:2b:3c:4d:5e", "--gid", "0102030405ff", "--config", "/tmp/t.json",
                                             "--manifest", "/tmp/m.json", "--address", "127.1.2.3", "--sd-port",
                                             "30500", "--verbose"});
    const auto& server = options.gateway.server;
    EXPECT_EQ(server.address, "192.168.0.10");
    EXPECT_EQ(server.port, 13401);
    EXPECT_EQ(server.identity.logical_address, 0x2001);
    EXPECT_EQ(options.gateway.testers.first, 0x0E80);
    EXPECT_EQ(options.gateway.testers.last, 0x0E8F);
    EXPECT_EQ(options.gateway.sockets, 4U);
    EXPECT_EQ(std::string(server.identity.vin.begin(), server.identity.vin.end()), "WF0XXXGCDX1234567");
    EXPECT_EQ(server.identity.eid, (flashtally::doip::Entity_id{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
    EXPECT_EQ(server.identity.gid, (flashtally::doip::Entity_id{0x01, 0x02, 0x03, 0x04, 0x05, 0xff}));
    EXPECT_EQ(options.did_table_path, "/tmp/t.json");
    EXPECT_EQ(options.manifest, "/tmp/m.json");
    EXPECT_EQ(options.address, "127.1.2.3");
    EXPECT_EQ(options.sd_port, 30500);
    EXPECT_TRUE(options.verbose);
}

struct Bad_case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message_part;
};

class Bad_command_lines : public ::testing::TestWithParam<Bad_case> {};

TEST_P(Bad_command_lines, are_usage_errors_naming_the_problem)
{
    try {
        parse_doip_options(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const Usage_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, Bad_command_lines,
    ::testing::Values(Bad_case{"unknown_option", {"--bogus"}, "unknown option --bogus"},
                      Bad_case{"argument", {"read"}, "unexpected argument 'read'"},
                      Bad_case{"listen_not_ipv4", {"--listen", "localhost"}, "IPv4"},
                      Bad_case{"port_zero", {"--port", "0"}, "1 to 65535"},
                      Bad_case{"port_too_large", {"--port", "65536"}, "65535"},
                      Bad_case{"address_too_large", {"--logical-address", "0x10000"}, "0xFFFF"},
                      Bad_case{"testers_reversed", {"--testers", "0x0F00-0x0E00"}, "FIRST <= LAST"},
                      Bad_case{"testers_no_dash", {"--testers", "0x0E00"}, "FIRST-LAST"},
                      Bad_case{"gateway_among_testers", {"--logical-address", "0x0E10"}, "outside the tester"},
                      Bad_case{"no_sockets", {"--sockets", "0"}, "at least 1"},
                      Bad_case{"vin_short", {"--vin", "WF0XXX"}, "17 printable"},
                      Bad_case{"eid_short", {"--eid", "00:1a:2b"}, "six bytes"},
                      Bad_case{"missing_value", {"--port"}, "--port needs a value"},
                      Bad_case{"flag_with_value", {"--verbose=yes"}, "takes no value"}),
    [](const ::testing::TestParamInfo<Bad_case>& info) { return std::string(info.param.name); });

}  // namespace
