#include "platform/com/runtime/someip_settings.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <ostream>
#include <string>
#include <unistd.h>

namespace tov {
namespace com {
namespace runtime {
namespace {

const char* const statistics = "zel::persistency::statistics";
const char* const did_17f0 = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
const char* const did_17f2 = "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance";

class Manifest_file : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path_.c_str()); }

    Someip_settings load(const std::string& text)
    {
        std::ofstream(path_) << text;
        return load_someip_settings(path_);
    }

    std::string load_error(const std::string& text)
    {
        try {
            load(text);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    std::string path_ = ::testing::TempDir() + "someip_manifest_" + std::to_string(::getpid()) + ".json";
};

TEST(Someip_settings, DefaultsDeployTheSystemsInterfaces)
{
    const Someip_settings settings;
    EXPECT_EQ(settings.interface_address, "127.0.0.1");
    EXPECT_EQ(settings.sd_multicast_address, "224.244.224.245");
    EXPECT_EQ(settings.sd_port, 30490);
    EXPECT_EQ(settings.cyclic_offer_delay, std::chrono::milliseconds(1000));
    EXPECT_EQ(settings.offer_ttl_seconds, 3U);
    EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(4000));
    EXPECT_EQ(settings.request_timeout_of(settings.service(statistics)), std::chrono::milliseconds(1500));
    EXPECT_EQ(settings.max_remote_ttl_seconds, 30U);
    EXPECT_EQ(settings.find_answer_wait, std::chrono::milliseconds(200));
    EXPECT_EQ(settings.search_warning_after, std::chrono::seconds(30));
    EXPECT_EQ(settings.search_warning_interval, std::chrono::minutes(10));
    EXPECT_EQ(settings.pool_size, 4U);
    EXPECT_EQ(settings.max_message_size, 65536U);
    EXPECT_EQ(settings.service(statistics).service_id, 0x5354);
    EXPECT_EQ(settings.service(did_17f0).service_id, 0x17F0);
    EXPECT_EQ(settings.service(did_17f2).service_id, 0x17F2);
    EXPECT_EQ(settings.service(did_17f2).major_version, 1);
    EXPECT_EQ(settings.service(statistics).wire_method_id(0), 1);
    EXPECT_EQ(settings.service(did_17f0).wire_method_id(1), 2);
}

TEST(Someip_settings, InstanceIdsAreNumbersOrManifestNames)
{
    Someip_settings settings;
    settings.instances["front"] = 0x0010;
    EXPECT_EQ(settings.instance_id("1"), 1);
    EXPECT_EQ(settings.instance_id("65534"), 0xFFFE);
    EXPECT_EQ(settings.instance_id("0x1F"), 0x1F);
    EXPECT_EQ(settings.instance_id("front"), 0x0010);
    EXPECT_THROW(settings.instance_id("0"), std::invalid_argument);
    EXPECT_THROW(settings.instance_id("0xFFFF"), std::invalid_argument);
    EXPECT_THROW(settings.instance_id("rear"), std::invalid_argument);
    EXPECT_THROW(settings.instance_id(""), std::invalid_argument);
    EXPECT_THROW(settings.service("unknown::service"), std::invalid_argument);
}

TEST(Someip_settings, MethodTableMapsBothWays)
{
    Someip_service_settings service;
    service.method_ids[0] = 0x0100;
    std::uint16_t binding = 0xFFFF;
    EXPECT_EQ(service.wire_method_id(0), 0x0100);
    EXPECT_EQ(service.wire_method_id(1), 2);
    ASSERT_TRUE(service.binding_method_id(0x0100, binding));
    EXPECT_EQ(binding, 0);
    ASSERT_TRUE(service.binding_method_id(2, binding));
    EXPECT_EQ(binding, 1);
    // Binding id 0 has its own wire id, so wire id 1 is no method.
    EXPECT_FALSE(service.binding_method_id(1, binding));
    EXPECT_FALSE(service.binding_method_id(0, binding));
    EXPECT_FALSE(service.binding_method_id(0x8001, binding));
}

TEST_F(Manifest_file, MissingFileGivesTheDefaults)
{
    const Someip_settings settings = load_someip_settings(path_ + ".absent");
    EXPECT_EQ(settings.sd_port, 30490);
    EXPECT_EQ(settings.services.size(), 4U);
    EXPECT_EQ(settings.service("quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear").service_id, 0x17F4);
}

// A device in place of the manifest would be read until the memory runs out: it is refused at once.
TEST_F(Manifest_file, DeviceInPlaceOfTheManifestIsRefused)
{
    try {
        load_someip_settings("/dev/zero");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "flashtally_com.json: cannot open /dev/zero: not a regular file");
    }
}

TEST_F(Manifest_file, GivenKeysReplaceDefaultsAndTheRestStays)
{
    const Someip_settings settings = load(R"({
        "interface_address": "127.0.0.9",
        "sd": {"port": 31000, "ttl_s": 5, "cyclic_offer_delay_ms": "0x64"},
        "request_timeout_ms": 250,
        "services": {
            "zel::persistency::statistics": {"tcp_port": 30501, "methods": {"0": "0x0010"}},
            "vendor::extra": {"service_id": "0x4000", "major_version": 2}
        },
        "instances": {"main": "0x0002"}
    })");
    EXPECT_EQ(settings.interface_address, "127.0.0.9");
    EXPECT_EQ(settings.sd_port, 31000);
    EXPECT_EQ(settings.offer_ttl_seconds, 5U);
    EXPECT_EQ(settings.cyclic_offer_delay, std::chrono::milliseconds(100));
    EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(250));
    EXPECT_EQ(settings.sd_multicast_address, "224.244.224.245");
    EXPECT_EQ(settings.pool_size, 4U);
    EXPECT_EQ(settings.service(statistics).service_id, 0x5354);
    EXPECT_EQ(settings.service(statistics).tcp_port, 30501);
    EXPECT_EQ(settings.service(statistics).wire_method_id(0), 0x0010);
    EXPECT_EQ(settings.service("vendor::extra").major_version, 2);
    EXPECT_EQ(settings.instance_id("main"), 2);
}

TEST_F(Manifest_file, ShippedManifestLoadsToTheDefaults)
{
    const Someip_settings settings = load_someip_settings(FLASHTALLY_SOURCE_DIR "/deploy/flashtally_com.json");
    const Someip_settings defaults;
    EXPECT_EQ(settings.interface_address, defaults.interface_address);
    EXPECT_EQ(settings.sd_port, defaults.sd_port);
    EXPECT_EQ(settings.request_timeout, defaults.request_timeout);
    EXPECT_EQ(settings.max_remote_ttl_seconds, defaults.max_remote_ttl_seconds);
    EXPECT_EQ(settings.find_answer_wait, defaults.find_answer_wait);
    EXPECT_EQ(settings.search_warning_after, defaults.search_warning_after);
    EXPECT_EQ(settings.search_warning_interval, defaults.search_warning_interval);
    EXPECT_EQ(settings.max_connections_per_source, defaults.max_connections_per_source);
    EXPECT_EQ(settings.idle_timeout, defaults.idle_timeout);
    EXPECT_EQ(settings.receive_timeout, defaults.receive_timeout);
    EXPECT_EQ(settings.max_requests_per_connection, defaults.max_requests_per_connection);
    EXPECT_EQ(settings.max_queued_requests, defaults.max_queued_requests);
    EXPECT_EQ(settings.client_idle_timeout, defaults.client_idle_timeout);
    for (const char* name : {statistics, did_17f0, did_17f2}) {
        EXPECT_EQ(settings.service(name).service_id, defaults.service(name).service_id) << name;
        EXPECT_EQ(settings.request_timeout_of(settings.service(name)),
                  defaults.request_timeout_of(defaults.service(name)))
            << name;
        for (std::uint16_t method = 0; method < 2; ++method) {
            EXPECT_EQ(settings.service(name).wire_method_id(method), method + 1) << name;
        }
    }
}

struct Bad_manifest {
    const char* name;
    const char* text;
    const char* key;  // the error names it
};

void PrintTo(const Bad_manifest& c, std::ostream* out) { *out << c.name; }

class Manifest_rejected : public Manifest_file, public ::testing::WithParamInterface<Bad_manifest> {};

TEST_P(Manifest_rejected, ErrorNamesTheKey)
{
    const std::string error = load_error(GetParam().text);
    EXPECT_NE(error.find(GetParam().key), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Manifest_rejected,
    ::testing::Values(
        Bad_manifest{"NotJson", "{ \"sd\": ", "not valid JSON"},
        Bad_manifest{"RootNotObject", "[1, 2]", "(root)"},
        Bad_manifest{"BadAddress", R"({"interface_address": "127.0.0.300"})", "\"interface_address\""},
        Bad_manifest{"MulticastInterface", R"({"interface_address": "224.0.0.1"})", "\"interface_address\""},
        Bad_manifest{"GroupNotMulticast", R"({"sd": {"multicast_address": "10.0.0.1"}})", "\"sd.multicast_address\""},
        Bad_manifest{"PortZero", R"({"sd": {"port": 0}})", "\"sd.port\""},
        Bad_manifest{"PortTooLarge", R"({"sd": {"port": 70000}})", "\"sd.port\""},
        Bad_manifest{"NegativeTimeout", R"({"request_timeout_ms": -1})", "\"request_timeout_ms\""},
        Bad_manifest{"TimeoutAsText", R"({"request_timeout_ms": "soon"})", "\"request_timeout_ms\""},
        Bad_manifest{"PoolZero", R"({"pool_size": 0})", "\"pool_size\""},
        Bad_manifest{"TtlZero", R"({"sd": {"ttl_s": 0}})", "\"sd.ttl_s\""},
        Bad_manifest{"FloatTtl", R"({"sd": {"ttl_s": 1.5}})", "\"sd.ttl_s\""},
        Bad_manifest{"InitialDelaysCrossed", R"({"sd": {"initial_delay_min_ms": 90, "initial_delay_max_ms": 10}})",
                     "\"sd.initial_delay_min_ms\""},
        Bad_manifest{"SdNotObject", R"({"sd": 5})", "\"sd\""},
        Bad_manifest{"ServiceIdReserved", R"({"services": {"a::b": {"service_id": "0xFFFF"}}})",
                     "\"services.a::b.service_id\""},
        Bad_manifest{"NewServiceWithoutId", R"({"services": {"a::b": {"major_version": 1}}})",
                     "\"services.a::b.service_id\""},
        Bad_manifest{"MajorAny", R"({"services": {"zel::persistency::statistics": {"major_version": 255}}})",
                     "\"services.zel::persistency::statistics.major_version\""},
        Bad_manifest{"MethodIdEvent", R"({"services": {"zel::persistency::statistics": {"methods": {"0": 32769}}}})",
                     "\"services.zel::persistency::statistics.methods.0\""},
        Bad_manifest{"MethodKeyNotNumber",
                     R"({"services": {"zel::persistency::statistics": {"methods": {"read": 1}}}})",
                     "\"services.zel::persistency::statistics.methods\""},
        Bad_manifest{"WireMethodTwice",
                     R"({"services": {"zel::persistency::statistics": {"methods": {"0": 5, "1": 5}}}})",
                     "\"services.zel::persistency::statistics.methods\""},
        Bad_manifest{"InstanceZero", R"({"instances": {"main": 0}})", "\"instances.main\""},
        Bad_manifest{"MessageSizeZero", R"({"max_message_size": 0})", "\"max_message_size\""},
        Bad_manifest{"MessageSizeBelowADidAnswer", R"({"max_message_size": 488})", "\"max_message_size\""},
        Bad_manifest{"PerSourceLimitZero", R"({"max_connections_per_source": 0})", "\"max_connections_per_source\""},
        Bad_manifest{"IdleTimeoutZero", R"({"idle_timeout_ms": 0})", "\"idle_timeout_ms\""},
        Bad_manifest{"ReceiveTimeoutText", R"({"receive_timeout_ms": "later"})", "\"receive_timeout_ms\""},
        Bad_manifest{"RequestsPerConnectionZero", R"({"max_requests_per_connection": 0})",
                     "\"max_requests_per_connection\""},
        Bad_manifest{"QueuedRequestsZero", R"({"max_queued_requests": 0})", "\"max_queued_requests\""},
        Bad_manifest{"ClientIdleTimeoutNegative", R"({"client_idle_timeout_ms": -5})", "\"client_idle_timeout_ms\""},
        Bad_manifest{"RemoteTtlCapZero", R"({"sd": {"max_remote_ttl_s": 0}})", "\"sd.max_remote_ttl_s\""},
        Bad_manifest{"FindAnswerWaitAboveAMinute", R"({"sd": {"find_answer_wait_ms": 60001}})",
                     "\"sd.find_answer_wait_ms\""},
        Bad_manifest{"SearchWarningAfterZero", R"({"sd": {"search_warning_after_ms": 0}})",
                     "\"sd.search_warning_after_ms\""},
        Bad_manifest{"SearchWarningIntervalText", R"({"sd": {"search_warning_interval_ms": "often"}})",
                     "\"sd.search_warning_interval_ms\""},
        Bad_manifest{"ServiceTimeoutZero",
                     R"({"services": {"zel::persistency::statistics": {"request_timeout_ms": 0}}})",
                     "\"services.zel::persistency::statistics.request_timeout_ms\""}),
    [](const ::testing::TestParamInfo<Bad_manifest>& info) { return std::string(info.param.name); });

struct Type_text_case {
    const char* name;
    const char* text;
    const char* reason;  // the error says what it found
};

void PrintTo(const Type_text_case& c, std::ostream* out) { *out << c.name; }

class Manifest_type_texts : public Manifest_file, public ::testing::WithParamInterface<Type_text_case> {};

TEST_P(Manifest_type_texts, ErrorNamesTheTypeFound)
{
    const std::string error = load_error(GetParam().text);
    EXPECT_NE(error.find("\"sd.port\""), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Manifest_type_texts,
    ::testing::Values(Type_text_case{"FloatingPoint", R"({"sd": {"port": 1e3}})", "floating-point number 1000.0"},
                      Type_text_case{"Negative", R"({"sd": {"port": -3}})", "negative number -3"},
                      Type_text_case{"Boolean", R"({"sd": {"port": true}})", "got boolean"},
                      Type_text_case{"Null", R"({"sd": {"port": null}})", "got null"},
                      Type_text_case{"Array", R"({"sd": {"port": [1]}})", "got array"}),
    [](const ::testing::TestParamInfo<Type_text_case>& info) { return std::string(info.param.name); });

TEST_F(Manifest_file, LimitsAndTimeoutsAreReadAndTheStatisticsServiceAnswersSoonerThanTheDiagnosticClients)
{
    const Someip_settings settings = load(R"({
        "max_message_size": 489, "max_connections_per_source": 3, "idle_timeout_ms": 700,
        "receive_timeout_ms": 600, "max_requests_per_connection": 5, "max_queued_requests": 9,
        "client_idle_timeout_ms": 400,
        "sd": {"max_remote_ttl_s": 12, "find_answer_wait_ms": 0, "search_warning_after_ms": 1500,
               "search_warning_interval_ms": 2500},
        "services": {"quon::services::diag::d_17f0::DataIdentifier_FlashTally": {"request_timeout_ms": 4500}}
    })");
    EXPECT_EQ(settings.max_message_size, 489U);
    EXPECT_EQ(settings.max_connections_per_source, 3U);
    EXPECT_EQ(settings.idle_timeout, std::chrono::milliseconds(700));
    EXPECT_EQ(settings.receive_timeout, std::chrono::milliseconds(600));
    EXPECT_EQ(settings.max_requests_per_connection, 5U);
    EXPECT_EQ(settings.max_queued_requests, 9U);
    EXPECT_EQ(settings.client_idle_timeout, std::chrono::milliseconds(400));
    EXPECT_EQ(settings.max_remote_ttl_seconds, 12U);
    EXPECT_EQ(settings.find_answer_wait, std::chrono::milliseconds(0));
    EXPECT_EQ(settings.search_warning_after, std::chrono::milliseconds(1500));
    EXPECT_EQ(settings.search_warning_interval, std::chrono::milliseconds(2500));
    EXPECT_EQ(settings.request_timeout_of(settings.service(did_17f0)), std::chrono::milliseconds(4500));
    EXPECT_EQ(settings.request_timeout_of(settings.service(did_17f2)), settings.request_timeout);

    // As shipped, a statistics service that takes 1.2 s is served, and a read queued behind a call in progress
    // of a silent one is still answered within the diagnostic client's wait, and that within a tester's P2*.
    const Someip_settings shipped = load_someip_settings(FLASHTALLY_SOURCE_DIR "/deploy/flashtally_com.json");
    const auto statistics_timeout = shipped.request_timeout_of(shipped.service(statistics));
    EXPECT_GE(statistics_timeout, std::chrono::milliseconds(1200) + std::chrono::milliseconds(200));
    for (const char* did : {did_17f0, did_17f2}) {
        const auto did_timeout = shipped.request_timeout_of(shipped.service(did));
        EXPECT_GE(did_timeout, 2 * statistics_timeout + std::chrono::milliseconds(500)) << did;
        EXPECT_LT(did_timeout, std::chrono::milliseconds(5000)) << did;
    }
}

TEST(Someip_addresses, OwnLoopbackAddressIsInLoopbackNetButNotTheSharedOne)
{
    const std::string address = own_loopback_address();
    EXPECT_EQ(address.rfind("127.", 0), 0U) << address;
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_EQ(address, own_loopback_address());
    const char* argv[] = {"tool", address.c_str()};
    EXPECT_EQ(address_option(2, argv, "x"), "x");
}

TEST(Someip_addresses, AddressOptionInBothFormsAndItsErrors)
{
    const char* separate[] = {"tool", "--verbose", "--address", "127.3.4.5"};
    EXPECT_EQ(address_option(4, separate, "127.0.0.1"), "127.3.4.5");
    const char* joined[] = {"tool", "--address=127.9.9.9"};
    EXPECT_EQ(address_option(2, joined, "127.0.0.1"), "127.9.9.9");
    const char* missing[] = {"tool", "--address"};
    EXPECT_THROW(address_option(2, missing, "127.0.0.1"), std::invalid_argument);
    const char* garbage[] = {"tool", "--address", "localhost"};
    EXPECT_THROW(address_option(3, garbage, "127.0.0.1"), std::invalid_argument);
    const char* multicast[] = {"tool", "--address=224.244.224.245"};
    EXPECT_THROW(address_option(2, multicast, "127.0.0.1"), std::invalid_argument);
}

}  // namespace
}  // namespace runtime
}  // namespace com
}  // namespace tov
