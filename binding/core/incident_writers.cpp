#include "binding/core/incident_writers.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace tov {
namespace com {
namespace log {

namespace {

constexpr std::uint8_t level_fatal = 1;
constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t level_info = 4;
constexpr std::uint8_t level_debug = 5;
constexpr std::uint8_t level_verbose = 6;

// The incident object is written as text as it is built, its members in the library's order (the numbered keys of
// the table). Each building block appends its members to text, which holds the open incident object.
void begin_incident(std::string& text, const char* id)
{
    text += "{\"1_incident\":{\"1_id\":\"";
    text += id;
    text += '"';
}

void append_unsigned_member(std::string& text, const char* key, std::uint64_t value)
{
    text += ",\"";
    text += key;
    text += "\":";
    append_json_unsigned(text, value);
}

void append_instance_members(std::string& text, const cpp_binding::Service_info& service)
{
    append_service_id_member(text, "2_service_id", service.service_id);
    append_instance_id_member(text, "3_instance_id", service.instance_id);
}

void append_method_members(std::string& text, const cpp_binding::Service_info& service, std::uint16_t method_id)
{
    append_instance_members(text, service);
    append_unsigned_member(text, "4_method_id", method_id);
}

void append_method_error_members(std::string& text, const cpp_binding::Service_info& service,
                                 std::uint16_t method_id, std::uint8_t error_code)
{
    append_method_members(text, service, method_id);
    append_unsigned_member(text, "5_error_code", error_code);
}

void append_constructed_members(std::string& text, const cpp_binding::Service_info& service,
                                std::uint8_t struct4bytes, std::uint8_t utf8simple)
{
    append_instance_members(text, service);
    // The flag bytes as decimal strings.
    text += ",\"4_struct4bytes\":\"";
    append_json_unsigned(text, struct4bytes);
    text += "\",\"5_utf8simple\":\"";
    append_json_unsigned(text, utf8simple);
    text += '"';
}

// {"1_incident": {...}, "2_data": {key: value}}; no "2_data" without data. build(text) appends the incident's
// members after its "1_id".
template <typename Build_incident>
std::string incident_text(const char* id, const Build_incident& build, const Incident_data_builder& data)
{
    std::string text;
    text.reserve(256);
    begin_incident(text, id);
    build(text);
    text += '}';
    if (data) {
        const Incident_data member = data();
        text += ",\"2_data\":{";
        append_json_string(text, member.key);
        text += ':';
        text += member.value.text;
        text += '}';
    }
    text += '}';
    return text;
}

template <typename Build_incident>
void write_incident(const Generic_logger& logger, std::uint8_t level, const char* id, const Build_incident& build,
                    const Incident_data_builder& data = {}) noexcept
{
    try {
        if (!logger.is_enabled(level)) {
            return;
        }
        std::string text;
        try {
            text = incident_text(id, build, data);
        } catch (const nlohmann::json::exception& conversion_error) {
            // A string that the library cannot write (invalid UTF-8): its message stands in for the incident.
            text = conversion_error.what();
        } catch (...) {
            text.clear();
        }
        logger.log(text, level);
    } catch (...) {
        // The step being reported goes on regardless.
    }
}

}  // namespace

void write_service_skeleton_constructed(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                        std::uint8_t struct4bytes, std::uint8_t utf8simple) noexcept
{
    write_incident(logger, level_info, "Service_skeleton_constructed", [&](std::string& text) {
        append_constructed_members(text, service, struct4bytes, utf8simple);
    });
}

void write_service_instantiation_error(const Generic_logger& logger, const std::string& instance_id,
                                       const std::exception& error) noexcept
{
    write_incident(
        logger, level_fatal, "Service_instantiation_error",
        [&](std::string& text) { append_instance_id_member(text, "2_instance_id", instance_id); },
        [&] { return text_data(what_text(error)); });
}

void write_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept
{
    write_incident(logger, level_info, "Offer_service",
                   [&](std::string& text) { append_instance_members(text, service); });
}

void write_stop_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept
{
    write_incident(logger, level_info, "Stop_offer_service",
                   [&](std::string& text) { append_instance_members(text, service); });
}

void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code) noexcept
{
    write_incident(logger, level_error, "Method_call_request_err", [&](std::string& text) {
        append_method_error_members(text, service, method_id, error_code);
    });
}

void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const std::exception& error) noexcept
{
    write_incident(
        logger, level_error, "Method_call_request_err",
        [&](std::string& text) { append_method_error_members(text, service, method_id, error_code); },
        [&] { return exception_data(error); });
}

void write_method_call_request_process(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                       std::uint16_t method_id, std::uint16_t method_call_id,
                                       const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_verbose, "Method_call_request_process",
        [&](std::string& text) {
            append_method_members(text, service, method_id);
            append_unsigned_member(text, "5_method_call_id", method_call_id);
        },
        data);
}

void write_method_call_request_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                         std::uint16_t method_id) noexcept
{
    write_incident(logger, level_fatal, "Method_call_request_exception",
                   [&](std::string& text) { append_method_members(text, service, method_id); });
}

void write_method_call_response_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint16_t method_call_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_debug, "Method_call_response_tx",
        [&](std::string& text) {
            append_method_members(text, service, method_id);
            append_unsigned_member(text, "5_method_call_id", method_call_id);
            append_unsigned_member(text, "6_error_code", error_code);
        },
        data);
}

void write_find_service(const Generic_logger& logger, const cpp_binding::Service_info& query,
                        const std::vector<cpp_binding::Service_info>& found) noexcept
{
    write_incident(
        logger, level_info, "Find_service",
        [&](std::string& text) {
            append_service_id_discovery_member(text, "2_service_id", query.service_id);
            append_instance_id_member(text, "3_instance_id", query.instance_id);
        },
        [&] { return found_instances_data(found); });
}

void write_service_proxy_constructed(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                     std::uint8_t struct4bytes, std::uint8_t utf8simple) noexcept
{
    write_incident(logger, level_info, "Service_proxy_constructed", [&](std::string& text) {
        append_constructed_members(text, service, struct4bytes, utf8simple);
    });
}

void write_method_call_request_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                  std::uint16_t method_id) noexcept
{
    write_incident(logger, level_debug, "Method_call_request_tx",
                   [&](std::string& text) { append_method_members(text, service, method_id); });
}

void write_method_call_response_rx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_of_method_call_response_rx, "Method_call_response_rx",
        [&](std::string& text) { append_method_error_members(text, service, method_id, error_code); }, data);
}

void write_method_call_response_invalid_code(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                             std::uint16_t method_id, std::uint8_t error_code,
                                             const std::exception& error) noexcept
{
    write_incident(
        logger, level_error, "Method_call_response_invalid_code",
        [&](std::string& text) { append_method_error_members(text, service, method_id, error_code); },
        [&] { return exception_data(error); });
}

void write_method_call_deserializer_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                              std::uint16_t method_id, std::uint8_t error_code,
                                              const std::exception& error) noexcept
{
    write_incident(
        logger, level_error, "Method_call_deserializer_exception",
        [&](std::string& text) { append_method_error_members(text, service, method_id, error_code); },
        [&] { return text_data(what_text(error)); });
}

}  // namespace log
}  // namespace com
}  // namespace tov
