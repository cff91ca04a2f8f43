#include "binding/core/incident_writers.hpp"

#include "binding/core/application_error_exception.hpp"
#include "binding/core/transport_exception.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace log {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint8_t fatal = 1;
constexpr std::uint8_t error = 2;
constexpr std::uint8_t info = 4;
constexpr std::uint8_t debug = 5;
constexpr std::uint8_t verbose = 6;

struct Line {
    std::string text;
    std::uint8_t level;
};

class Recording_logger : public Generic_logger {
public:
    explicit Recording_logger(std::set<std::uint8_t> enabled_levels = {1, 2, 3, 4, 5, 6})
        : enabled_levels_(std::move(enabled_levels))
    {
    }

    bool is_enabled(std::uint8_t level) const override
    {
        checked_levels.push_back(level);
        return enabled_levels_.count(level) != 0;
    }

    void log(const std::string& text, std::uint8_t level) const override
    {
        if (!text.empty()) {
            lines.push_back(Line{text, level});
        }
    }

    mutable std::vector<std::uint8_t> checked_levels;
    mutable std::vector<Line> lines;

private:
    std::set<std::uint8_t> enabled_levels_;
};

class Null_what_error : public cpp_binding::Application_error_exception {
public:
    const char* what() const noexcept override { return nullptr; }
    std::uint8_t error_code() const noexcept override { return 2; }
    void serialize_payload(const zel::com::runtime::Serialized_payload&) const override {}
};

const cpp_binding::Service_info service{"quon::svc", "7"};
const std::string service_blocks =
    R"("2_service_id":{"1_id":"Service_id","string":"quon::svc"},)"
    R"("3_instance_id":{"1_id":"Instance_id","2_string":"7"})";

struct Incident_case {
    const char* name;
    std::function<void(const Generic_logger&)> write;
    std::uint8_t level;
    std::string expected;
};

std::vector<Incident_case> incident_cases()
{
    const std::map<std::string, std::string> arguments{{"b", "2"}, {"a", "\xC3\xA4"}};
    const Transport_exception timeout(0x86);
    return {
        {"skeleton_constructed",
         [](const Generic_logger& logger) { write_service_skeleton_constructed(logger, service, 1, 1); },
         info,
         R"({"1_incident":{"1_id":"Service_skeleton_constructed",)" + service_blocks +
             R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})"},
        {"instantiation_error",
         [](const Generic_logger& logger) {
             write_service_instantiation_error(logger, "7", std::invalid_argument("no such instance"));
         },
         fatal,
         R"({"1_incident":{"1_id":"Service_instantiation_error",)"
         R"("2_instance_id":{"1_id":"Instance_id","2_string":"7"}},)"
         R"("2_data":{"1_string":"no such instance"}})"},
        {"offer", [](const Generic_logger& logger) { write_offer_service(logger, service); }, info,
         R"({"1_incident":{"1_id":"Offer_service",)" + service_blocks + "}}"},
        {"stop_offer", [](const Generic_logger& logger) { write_stop_offer_service(logger, service); }, info,
         R"({"1_incident":{"1_id":"Stop_offer_service",)" + service_blocks + "}}"},
        {"request_err_without_reply",
         [](const Generic_logger& logger) { write_method_call_request_err(logger, service, 1, 10); },
         error,
         R"({"1_incident":{"1_id":"Method_call_request_err",)" + service_blocks +
             R"(,"4_method_id":1,"5_error_code":10}})"},
        {"request_err_of_a_call",
         [timeout](const Generic_logger& logger) { write_method_call_request_err(logger, service, 0, 0x86, timeout); },
         error,
         R"({"1_incident":{"1_id":"Method_call_request_err",)" + service_blocks +
             R"(,"4_method_id":0,"5_error_code":134},"2_data":{"1_string":"Exception: Transport exception"}})"},
        {"request_process_decoded",
         [arguments](const Generic_logger& logger) {
             write_method_call_request_process(logger, service, 1, 65535, [&] { return arguments_data(arguments); });
         },
         verbose,
         R"({"1_incident":{"1_id":"Method_call_request_process",)" + service_blocks +
             R"(,"4_method_id":1,"5_method_call_id":65535},"2_data":{"1_undefined_type":[{"a":"ä","b":"2"}]}})"},
        {"request_process_empty_arguments",
         [](const Generic_logger& logger) {
             write_method_call_request_process(logger, service, 0, 3, [] { return arguments_data({}); });
         },
         verbose,
         R"({"1_incident":{"1_id":"Method_call_request_process",)" + service_blocks +
             R"(,"4_method_id":0,"5_method_call_id":3},"2_data":{"1_undefined_type":[{}]}})"},
        {"request_process_failed",
         [](const Generic_logger& logger) {
             const std::out_of_range failure("Read beyond the end of the data buffer");
             write_method_call_request_process(logger, service, 1, 4, [&] { return text_data(what_text(failure)); });
         },
         verbose,
         R"({"1_incident":{"1_id":"Method_call_request_process",)" + service_blocks +
             R"(,"4_method_id":1,"5_method_call_id":4},)"
             R"("2_data":{"1_string":"Read beyond the end of the data buffer"}})"},
        {"request_exception",
         [](const Generic_logger& logger) { write_method_call_request_exception(logger, service, 1); },
         fatal, R"({"1_incident":{"1_id":"Method_call_request_exception",)" + service_blocks + R"(,"4_method_id":1}})"},
        {"response_tx_read",
         [](const Generic_logger& logger) {
             write_method_call_response_tx(logger, service, 1, 9, 0, [] {
                 return generated_type_data(Structure_fields()
                                                .add("array", std::array<std::uint8_t, 1>{2})
                                                .add("vector", std::vector<std::uint8_t>{0, 255})
                                                .release());
             });
         },
         debug,
         R"({"1_incident":{"1_id":"Method_call_response_tx",)" + service_blocks +
             R"(,"4_method_id":1,"5_method_call_id":9,"6_error_code":0},)"
             R"("2_data":{"1_generated_type":{"1_array":[2],"2_vector":[0,255]}}})"},
        {"response_tx_cancel",
         [](const Generic_logger& logger) { write_method_call_response_tx(logger, service, 0, 9, 0, {}); },
         debug,
         R"({"1_incident":{"1_id":"Method_call_response_tx",)" + service_blocks +
             R"(,"4_method_id":0,"5_method_call_id":9,"6_error_code":0}})"},
        {"response_tx_null_what",
         [](const Generic_logger& logger) {
             const Null_what_error failure;
             write_method_call_response_tx(logger, service, 1, 9, 2, [&] { return exception_data(failure); });
         },
         debug,
         R"({"1_incident":{"1_id":"Method_call_response_tx",)" + service_blocks +
             R"(,"4_method_id":1,"5_method_call_id":9,"6_error_code":2},)"
             R"("2_data":{"1_string":"Exception: what() returned null ptr"}})"},
        {"find_service_two_found",
         [](const Generic_logger& logger) {
             write_find_service(logger, {"zel::persistency::statistics", "5"},
                                {{"zel::persistency::statistics", "5"}, {"other", "6"}});
         },
         info,
         R"({"1_incident":{"1_id":"Find_service","2_service_id":{"1_id":"Service_id","2_char const*":)"
         R"("zel::persistency::statistics"},"3_instance_id":{"1_id":"Instance_id","2_string":"5"}},)"
         R"("2_data":{"1_vector":[)"
         R"({"1_id":"Service_handle","2_service_id":{"1_id":"Service_id","string":"zel::persistency::statistics"},)"
         R"("3_instance_id":{"1_id":"Instance_id","2_string":"5"}},)"
         R"({"1_id":"Service_handle","2_service_id":{"1_id":"Service_id","string":"other"},)"
         R"("3_instance_id":{"1_id":"Instance_id","2_string":"6"}}]}})"},
        {"find_service_none_found", [](const Generic_logger& logger) { write_find_service(logger, service, {}); }, info,
         R"({"1_incident":{"1_id":"Find_service","2_service_id":{"1_id":"Service_id","2_char const*":"quon::svc"},)"
         R"("3_instance_id":{"1_id":"Instance_id","2_string":"7"}},"2_data":{"1_vector":[]}})"},
        {"proxy_constructed",
         [](const Generic_logger& logger) { write_service_proxy_constructed(logger, service, 1, 1); },
         info,
         R"({"1_incident":{"1_id":"Service_proxy_constructed",)" + service_blocks +
             R"(,"4_struct4bytes":"1","5_utf8simple":"1"}})"},
        {"request_tx", [](const Generic_logger& logger) { write_method_call_request_tx(logger, service, 0); }, debug,
         R"({"1_incident":{"1_id":"Method_call_request_tx",)" + service_blocks + R"(,"4_method_id":0}})"},
        {"response_rx_statistics",
         [](const Generic_logger& logger) {
             write_method_call_response_rx(logger, service, 0, 0, [] {
                 nlohmann::json entries = nlohmann::json::object();
                 entries["key"] = Structure_fields()
                                      .add("string", "app")
                                      .add("uint64", std::uint64_t{18446744073709551615ULL})
                                      .add("uint64", std::uint64_t{3})
                                      .release();
                 return generated_type_data(Structure_fields().add("map", std::move(entries)).release());
             });
         },
         debug,
         R"({"1_incident":{"1_id":"Method_call_response_rx",)" + service_blocks +
             R"(,"4_method_id":0,"5_error_code":0},"2_data":{"1_generated_type":{"1_map":{"key":)"
             R"({"1_string":"app","2_uint64":18446744073709551615,"3_uint64":3}}}}})"},
        {"response_invalid_code",
         [](const Generic_logger& logger) {
             write_method_call_response_invalid_code(logger, service, 0, 1, Transport_exception(138));
         },
         error,
         R"({"1_incident":{"1_id":"Method_call_response_invalid_code",)" + service_blocks +
             R"(,"4_method_id":0,"5_error_code":1},"2_data":{"1_string":"Exception: Transport exception"}})"},
        {"deserializer_exception",
         [](const Generic_logger& logger) {
             const std::out_of_range failure("Deserialization calculated invalid end position.");
             write_method_call_deserializer_exception(logger, service, 0, 0, failure);
         },
         error,
         R"({"1_incident":{"1_id":"Method_call_deserializer_exception",)" + service_blocks +
             R"(,"4_method_id":0,"5_error_code":0},)"
             R"("2_data":{"1_string":"Deserialization calculated invalid end position."}})"},
    };
}

TEST(Incident_writer_test, writes_each_incident_as_compact_json_at_its_level)
{
    for (const Incident_case& incident : incident_cases()) {
        SCOPED_TRACE(incident.name);
        const Recording_logger logger;
        incident.write(logger);
        EXPECT_EQ(logger.checked_levels, std::vector<std::uint8_t>{incident.level});
        ASSERT_EQ(logger.lines.size(), 1U);
        EXPECT_EQ(logger.lines[0].level, incident.level);
        EXPECT_EQ(logger.lines[0].text, incident.expected);
    }
}

TEST(Incident_writer_test, disabled_level_writes_nothing)
{
    for (const Incident_case& incident : incident_cases()) {
        SCOPED_TRACE(incident.name);
        std::set<std::uint8_t> others{1, 2, 3, 4, 5, 6};
        others.erase(incident.level);
        const Recording_logger logger(others);
        incident.write(logger);
        EXPECT_EQ(logger.checked_levels, std::vector<std::uint8_t>{incident.level});
        EXPECT_TRUE(logger.lines.empty());
    }
}

TEST(Incident_writer_test, disabled_level_builds_no_data)
{
    const Recording_logger logger({1, 2, 3, 4});
    int built = 0;
    const auto count_build = [&] {
        ++built;
        return text_data("x");
    };
    write_method_call_request_process(logger, service, 1, 1, count_build);
    write_method_call_response_tx(logger, service, 1, 1, 0, count_build);
    write_method_call_response_rx(logger, service, 0, 0, count_build);
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(logger.lines.empty());

    const Recording_logger verbose_logger;
    write_method_call_request_process(verbose_logger, service, 1, 1, count_build);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(verbose_logger.lines.size(), 1U);
}

TEST(Incident_writer_test, invalid_utf8_writes_the_library_message_instead)
{
    const Recording_logger logger;
    write_method_call_response_rx(logger, service, 0, 0, [] {
        nlohmann::json entries = nlohmann::json::object();
        entries["k"] = Structure_fields().add("string", std::string("bad\xFF")).release();
        return generated_type_data(Structure_fields().add("map", std::move(entries)).release());
    });
    ASSERT_EQ(logger.lines.size(), 1U);
    EXPECT_EQ(logger.lines[0].level, debug);
    EXPECT_THAT(logger.lines[0].text, StartsWith("[json.exception.type_error.316]"));
    EXPECT_THAT(logger.lines[0].text, HasSubstr("invalid UTF-8 byte"));
}

TEST(Incident_writer_test, failure_while_building_writes_nothing_and_does_not_throw)
{
    const Recording_logger logger;
    write_method_call_response_tx(logger, service, 1, 1, 0, []() -> Incident_data {
        throw std::runtime_error("out of memory");
    });
    EXPECT_EQ(logger.checked_levels, std::vector<std::uint8_t>{debug});
    EXPECT_TRUE(logger.lines.empty());
}

TEST(Incident_writer_test, failing_logger_does_not_reach_the_caller)
{
    class Throwing_logger : public Generic_logger {
    public:
        bool is_enabled(std::uint8_t) const override { return true; }
        void log(const std::string&, std::uint8_t) const override
        {
            ++calls;
            throw std::runtime_error("log back end gone");
        }
        mutable int calls = 0;
    };
    const Throwing_logger logger;
    write_offer_service(logger, service);  // terminates the test if the writer let the exception out
    EXPECT_EQ(logger.calls, 1);
}

TEST(Incident_data_test, helpers_build_their_values)
{
    EXPECT_EQ(member_key(9, "uint64"), "9_uint64");
    EXPECT_EQ(exception_text(std::runtime_error("x")), "Exception: x");
    EXPECT_EQ(what_text(Null_what_error()), "what() returned null ptr");
    const Incident_data flag = generated_type_data(Structure_fields().add("uint8", std::uint8_t{1}).release());
    EXPECT_EQ(flag.key, "1_generated_type");
    EXPECT_EQ(flag.value.dump(), R"({"1_uint8":1})");
    EXPECT_TRUE(flag.value["1_uint8"].is_number_unsigned());
}

}  // namespace
}  // namespace log
}  // namespace com
}  // namespace tov
