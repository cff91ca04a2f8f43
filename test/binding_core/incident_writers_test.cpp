#include "binding/core/incident_writers.hpp"

#include "binding/core/application_error_exception.hpp"
#include "binding/core/transport_exception.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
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
                 return generated_type_data(
                     Structure_fields()
                         .add("array", json_unsigned_array(std::array<std::uint8_t, 1>{2}))
                         .add("vector", json_unsigned_array(std::vector<std::uint8_t>{0, 255}))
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
                 Json_object entries;
                 entries.add("key", Structure_fields()
                                        .add("string", "app")
                                        .add("uint64", std::uint64_t{18446744073709551615ULL})
                                        .add("uint64", std::uint64_t{3})
                                        .release());
                 return generated_type_data(Structure_fields().add("map", entries.release()).release());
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
        Json_object entries;
        entries.add("k", Structure_fields().add("string", std::string("bad\xFF")).release());
        return generated_type_data(Structure_fields().add("map", entries.release()).release());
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
    const Incident_data flag = generated_type_data(Structure_fields().add("uint8", std::uint64_t{1}).release());
    EXPECT_EQ(flag.key, "1_generated_type");
    EXPECT_EQ(flag.value.text, R"({"1_uint8":1})");
}

// The writers write their text directly; it must be the text that nlohmann's compact dump writes for the tree of the
// incident, or the library's message where it refuses to write it. The trees below are built as the incident format
// describes them, with every string of the incident taken from a table of awkward texts.
namespace reference {

nlohmann::json id_block(const char* id, const char* text_key, const std::string& text)
{
    nlohmann::json block = nlohmann::json::object();
    block["1_id"] = id;
    block[text_key] = text;
    return block;
}

nlohmann::json instance_incident(const char* id, const cpp_binding::Service_info& service)
{
    nlohmann::json incident = nlohmann::json::object();
    incident["1_id"] = id;
    incident["2_service_id"] = id_block("Service_id", "string", service.service_id);
    incident["3_instance_id"] = id_block("Instance_id", "2_string", service.instance_id);
    return incident;
}

nlohmann::json method_incident(const char* id, const cpp_binding::Service_info& service, std::uint16_t method_id,
                               std::initializer_list<std::pair<const char*, unsigned>> numbers = {})
{
    nlohmann::json incident = instance_incident(id, service);
    incident["4_method_id"] = method_id;
    for (const auto& [key, value] : numbers) {
        incident[key] = value;
    }
    return incident;
}

nlohmann::json with_data(nlohmann::json incident, const char* key, nlohmann::json value)
{
    nlohmann::json text = nlohmann::json::object();
    text["1_incident"] = std::move(incident);
    if (key != nullptr) {
        text["2_data"] = nlohmann::json::object();
        text["2_data"][key] = std::move(value);
    }
    return text;
}

nlohmann::json without_data(nlohmann::json incident) { return with_data(std::move(incident), nullptr, nullptr); }

// What an exception made from text tells: what() is a C string and ends at the first NUL.
std::string what_of(const std::string& text) { return std::string(text.c_str()); }

std::string text_or_message(const std::function<nlohmann::json()>& tree)
{
    try {
        return tree().dump();
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace reference

struct Reference_case {
    const char* name;
    std::uint8_t level;
    std::function<void(const Generic_logger&, const std::string&)> write;
    std::function<nlohmann::json(const std::string&)> tree;
};

std::vector<Reference_case> reference_cases()
{
    using namespace reference;
    const auto info_of = [](const std::string& odd) { return cpp_binding::Service_info{"svc " + odd, odd + "!"}; };
    return {
        {"skeleton_constructed", info,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_service_skeleton_constructed(logger, info_of(odd), 1, 255);
         },
         [info_of](const std::string& odd) {
             nlohmann::json incident = instance_incident("Service_skeleton_constructed", info_of(odd));
             incident["4_struct4bytes"] = "1";
             incident["5_utf8simple"] = "255";
             return without_data(std::move(incident));
         }},
        {"instantiation_error", fatal,
         [](const Generic_logger& logger, const std::string& odd) {
             write_service_instantiation_error(logger, odd, std::invalid_argument("bad " + odd));
         },
         [](const std::string& odd) {
             nlohmann::json incident = nlohmann::json::object();
             incident["1_id"] = "Service_instantiation_error";
             incident["2_instance_id"] = id_block("Instance_id", "2_string", odd);
             return with_data(std::move(incident), "1_string", what_of("bad " + odd));
         }},
        {"offer", info,
         [info_of](const Generic_logger& logger, const std::string& odd) { write_offer_service(logger, info_of(odd)); },
         [info_of](const std::string& odd) { return without_data(instance_incident("Offer_service", info_of(odd))); }},
        {"stop_offer", info,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_stop_offer_service(logger, info_of(odd));
         },
         [info_of](const std::string& odd) {
             return without_data(instance_incident("Stop_offer_service", info_of(odd)));
         }},
        {"request_err_skeleton", error,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_request_err(logger, info_of(odd), 65535, 10);
         },
         [info_of](const std::string& odd) {
             return without_data(method_incident("Method_call_request_err", info_of(odd), 65535, {{"5_error_code", 10}}));
         }},
        {"request_err_proxy", error,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_request_err(logger, info_of(odd), 0, 0xFF, std::runtime_error(odd));
         },
         [info_of](const std::string& odd) {
             return with_data(method_incident("Method_call_request_err", info_of(odd), 0, {{"5_error_code", 255}}),
                              "1_string", "Exception: " + what_of(odd));
         }},
        {"request_process_decoded", verbose,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             const std::map<std::string, std::string> arguments{{odd, odd + odd}, {"a", odd}, {"", ""}};
             write_method_call_request_process(logger, info_of(odd), 1, 7, [&] { return arguments_data(arguments); });
         },
         [info_of](const std::string& odd) {
             nlohmann::json argument_map = nlohmann::json::object();
             argument_map[odd] = odd + odd;
             argument_map["a"] = odd;
             argument_map[""] = "";
             return with_data(method_incident("Method_call_request_process", info_of(odd), 1, {{"5_method_call_id", 7}}),
                              "1_undefined_type", nlohmann::json::array({argument_map}));
         }},
        {"request_process_failed", verbose,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             const std::out_of_range failure(odd);
             write_method_call_request_process(logger, info_of(odd), 1, 0,
                                               [&] { return text_data(what_text(failure)); });
         },
         [info_of](const std::string& odd) {
             return with_data(method_incident("Method_call_request_process", info_of(odd), 1, {{"5_method_call_id", 0}}),
                              "1_string", what_of(odd));
         }},
        {"request_exception", fatal,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_request_exception(logger, info_of(odd), 1);
         },
         [info_of](const std::string& odd) {
             return without_data(method_incident("Method_call_request_exception", info_of(odd), 1));
         }},
        {"response_tx_read", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_tx(logger, info_of(odd), 1, 9, 0, [] {
                 return generated_type_data(
                     Structure_fields()
                         .add("array", json_unsigned_array(std::array<std::uint8_t, 1>{15}))
                         .add("vector", json_unsigned_array(std::vector<std::uint8_t>{0, 1, 127, 128, 255}))
                         .release());
             });
         },
         [info_of](const std::string& odd) {
             nlohmann::json fields = nlohmann::json::object();
             fields["1_array"] = std::array<std::uint8_t, 1>{15};
             fields["2_vector"] = std::vector<std::uint8_t>{0, 1, 127, 128, 255};
             return with_data(method_incident("Method_call_response_tx", info_of(odd), 1,
                                              {{"5_method_call_id", 9}, {"6_error_code", 0}}),
                              "1_generated_type", fields);
         }},
        {"response_tx_cancel", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_tx(logger, info_of(odd), 0, 2, 0, {});
         },
         [info_of](const std::string& odd) {
             return without_data(method_incident("Method_call_response_tx", info_of(odd), 0,
                                                 {{"5_method_call_id", 2}, {"6_error_code", 0}}));
         }},
        {"response_tx_error", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_tx(logger, info_of(odd), 1, 3, 2,
                                           [&] { return exception_data(std::logic_error(odd)); });
         },
         [info_of](const std::string& odd) {
             return with_data(method_incident("Method_call_response_tx", info_of(odd), 1,
                                              {{"5_method_call_id", 3}, {"6_error_code", 2}}),
                              "1_string", "Exception: " + what_of(odd));
         }},
        {"find_service", info,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_find_service(logger, info_of(odd), {info_of(odd), {odd, "2"}, info_of("")});
         },
         [info_of](const std::string& odd) {
             nlohmann::json incident = nlohmann::json::object();
             incident["1_id"] = "Find_service";
             incident["2_service_id"] = id_block("Service_id", "2_char const*", info_of(odd).service_id);
             incident["3_instance_id"] = id_block("Instance_id", "2_string", info_of(odd).instance_id);
             nlohmann::json handles = nlohmann::json::array();
             for (const cpp_binding::Service_info& found : {info_of(odd), cpp_binding::Service_info{odd, "2"},
                                                            info_of("")}) {
                 nlohmann::json handle = nlohmann::json::object();
                 handle["1_id"] = "Service_handle";
                 handle["2_service_id"] = id_block("Service_id", "string", found.service_id);
                 handle["3_instance_id"] = id_block("Instance_id", "2_string", found.instance_id);
                 handles.push_back(std::move(handle));
             }
             return with_data(std::move(incident), "1_vector", std::move(handles));
         }},
        {"proxy_constructed", info,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_service_proxy_constructed(logger, info_of(odd), 1, 1);
         },
         [info_of](const std::string& odd) {
             nlohmann::json incident = instance_incident("Service_proxy_constructed", info_of(odd));
             incident["4_struct4bytes"] = "1";
             incident["5_utf8simple"] = "1";
             return without_data(std::move(incident));
         }},
        {"request_tx", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_request_tx(logger, info_of(odd), 0);
         },
         [info_of](const std::string& odd) {
             return without_data(method_incident("Method_call_request_tx", info_of(odd), 0));
         }},
        {"response_rx_value", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_rx(logger, info_of(odd), 0, 0, [&] {
                 Json_object entries;
                 entries.add(odd, Structure_fields().add("string", odd).add("uint64", std::uint64_t{1}).release());
                 entries.add("0", Structure_fields().add("string", "").release());
                 return generated_type_data(Structure_fields().add("map", entries.release()).release());
             });
         },
         [info_of](const std::string& odd) {
             nlohmann::json entries = nlohmann::json::object();
             entries[odd] = {{"1_string", odd}, {"2_uint64", 1U}};
             entries["0"] = {{"1_string", ""}};
             return with_data(method_incident("Method_call_response_rx", info_of(odd), 0, {{"5_error_code", 0}}),
                              "1_generated_type", {{"1_map", entries}});
         }},
        {"response_rx_error", debug,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_rx(logger, info_of(odd), 0, 2,
                                           [&] { return exception_data(std::runtime_error(odd)); });
         },
         [info_of](const std::string& odd) {
             return with_data(method_incident("Method_call_response_rx", info_of(odd), 0, {{"5_error_code", 2}}),
                              "1_string", "Exception: " + what_of(odd));
         }},
        {"response_invalid_code", error,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_response_invalid_code(logger, info_of(odd), 0, 7, Transport_exception(138));
         },
         [info_of](const std::string& odd) {
             return with_data(
                 method_incident("Method_call_response_invalid_code", info_of(odd), 0, {{"5_error_code", 7}}),
                 "1_string", "Exception: Transport exception");
         }},
        {"deserializer_exception", error,
         [info_of](const Generic_logger& logger, const std::string& odd) {
             write_method_call_deserializer_exception(logger, info_of(odd), 0, 0, std::out_of_range(odd));
         },
         [info_of](const std::string& odd) {
             return with_data(
                 method_incident("Method_call_deserializer_exception", info_of(odd), 0, {{"5_error_code", 0}}),
                 "1_string", what_of(odd));
         }},
    };
}

TEST(Incident_writer_test, texts_are_those_of_nlohmann_dump_of_the_trees)
{
    const std::vector<std::string> odd_texts{
        "plain",
        "",
        "quote\" back\\slash /solidus",
        "only a \"quote\"",
        "only a back\\slash",
        std::string("controls \b\f\n\r\t \x01\x1f and nul \0 inside", 34),
        "delete \x7f",
        "utf-8 \xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e",
        "invalid \xff byte",
        "cut short \xc3",
        "overlong \xc0\xaf",
        "surrogate \xed\xa0\x80",
    };
    for (const Reference_case& incident : reference_cases()) {
        for (const std::string& odd : odd_texts) {
            SCOPED_TRACE(std::string(incident.name) + " with " + nlohmann::json(odd).dump(-1, ' ', true,
                                                                                          nlohmann::json::error_handler_t::replace));
            const Recording_logger logger;
            incident.write(logger, odd);
            const std::string expected = reference::text_or_message([&] { return incident.tree(odd); });
            ASSERT_EQ(logger.lines.size(), 1U);
            EXPECT_EQ(logger.lines[0].level, incident.level);
            EXPECT_EQ(logger.lines[0].text, expected);
        }
    }
}

TEST(Json_text_test, values_are_written_as_the_library_writes_them)
{
    EXPECT_EQ(json_unsigned(18446744073709551615ULL).text, nlohmann::json(18446744073709551615ULL).dump());
    EXPECT_EQ(json_unsigned(0).text, "0");
    EXPECT_EQ(json_unsigned_array(std::vector<std::uint8_t>{}).text, "[]");
    Json_object object;
    object.add("b", json_unsigned(1)).add("10_x", json_string("ten")).add("2_x", json_string("two"));
    object.add("b", json_unsigned(2));
    const nlohmann::json tree{{"b", 2}, {"10_x", "ten"}, {"2_x", "two"}};
    EXPECT_EQ(object.release().text, tree.dump()) << "members in byte order of their keys, the last value of a key";
    EXPECT_EQ(Json_object().release().text, "{}");
}

}  // namespace
}  // namespace log
}  // namespace com
}  // namespace tov
