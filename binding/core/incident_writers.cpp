#include "binding/core/incident_writers.hpp"

#include <utility>

namespace tov {
namespace com {
namespace log {

namespace {

constexpr std::uint8_t level_fatal = 1;
constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t level_info = 4;
constexpr std::uint8_t level_debug = 5;
constexpr std::uint8_t level_verbose = 6;

// {"1_incident": incident, "2_data": {key: value}}; no "2_data" without data.
nlohmann::json incident_text_object(nlohmann::json incident, Incident_data* member)
{
    nlohmann::json text_object = nlohmann::json::object();
    text_object["1_incident"] = std::move(incident);
    if (member != nullptr) {
        nlohmann::json data_object = nlohmann::json::object();
        data_object[member->key] = std::move(member->value);
        text_object["2_data"] = std::move(data_object);
    }
    return text_object;
}

// The same text as incident_text_object(incident, member).dump() for a member whose value renders itself:
// nlohmann writes an object's keys in ascending order, and "1_incident" comes before "2_data".
std::string rendered_incident_text(const nlohmann::json& incident, const Incident_data& member)
{
    return "{\"1_incident\":" + incident.dump() + ",\"2_data\":{" + json_string_text(member.key) + ":" +
           member.rendered() + "}}";
}

nlohmann::json incident_object(const char* id)
{
    nlohmann::json incident = nlohmann::json::object();
    incident["1_id"] = id;
    return incident;
}

nlohmann::json instance_incident(const char* id, const cpp_binding::Service_info& service)
{
    nlohmann::json incident = incident_object(id);
    incident["2_service_id"] = service_id_block(service.service_id);
    incident["3_instance_id"] = instance_id_block(service.instance_id);
    return incident;
}

nlohmann::json method_incident(const char* id, const cpp_binding::Service_info& service, std::uint16_t method_id)
{
    nlohmann::json incident = instance_incident(id, service);
    incident["4_method_id"] = method_id;
    return incident;
}

nlohmann::json method_error_incident(const char* id, const cpp_binding::Service_info& service,
                                     std::uint16_t method_id, std::uint8_t error_code)
{
    nlohmann::json incident = method_incident(id, service, method_id);
    incident["5_error_code"] = error_code;
    return incident;
}

nlohmann::json constructed_incident(const char* id, const cpp_binding::Service_info& service,
                                    std::uint8_t struct4bytes, std::uint8_t utf8simple)
{
    nlohmann::json incident = instance_incident(id, service);
    incident["4_struct4bytes"] = std::to_string(static_cast<unsigned>(struct4bytes));
    incident["5_utf8simple"] = std::to_string(static_cast<unsigned>(utf8simple));
    return incident;
}

template <typename Build_incident>
void write_incident(const Generic_logger& logger, std::uint8_t level, const Build_incident& build,
                    const Incident_data_builder& data = {}) noexcept
{
    try {
        if (!logger.is_enabled(level)) {
            return;
        }
        std::string text;
        try {
            nlohmann::json incident = build();
            Incident_data member;
            if (data) {
                member = data();
            }
            const bool rendered = data && member.rendered;
            const nlohmann::json text_object =
                rendered ? nlohmann::json() : incident_text_object(std::move(incident), data ? &member : nullptr);
            try {
                text = rendered ? rendered_incident_text(incident, member) : text_object.dump();
            } catch (const std::exception& conversion_error) {
                // Invalid UTF-8 in a string, for one: the library's message stands in for the incident.
                text = conversion_error.what();
            }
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
    write_incident(logger, level_info, [&] {
        return constructed_incident("Service_skeleton_constructed", service, struct4bytes, utf8simple);
    });
}

void write_service_instantiation_error(const Generic_logger& logger, const std::string& instance_id,
                                       const std::exception& error) noexcept
{
    write_incident(
        logger, level_fatal,
        [&] {
            nlohmann::json incident = incident_object("Service_instantiation_error");
            incident["2_instance_id"] = instance_id_block(instance_id);
            return incident;
        },
        [&] { return text_data(what_text(error)); });
}

void write_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept
{
    write_incident(logger, level_info, [&] { return instance_incident("Offer_service", service); });
}

void write_stop_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept
{
    write_incident(logger, level_info, [&] { return instance_incident("Stop_offer_service", service); });
}

void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code) noexcept
{
    write_incident(logger, level_error,
                   [&] { return method_error_incident("Method_call_request_err", service, method_id, error_code); });
}

void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const std::exception& error) noexcept
{
    write_incident(
        logger, level_error,
        [&] { return method_error_incident("Method_call_request_err", service, method_id, error_code); },
        [&] { return exception_data(error); });
}

void write_method_call_request_process(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                       std::uint16_t method_id, std::uint16_t method_call_id,
                                       const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_verbose,
        [&] {
            nlohmann::json incident = method_incident("Method_call_request_process", service, method_id);
            incident["5_method_call_id"] = method_call_id;
            return incident;
        },
        data);
}

void write_method_call_request_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                         std::uint16_t method_id) noexcept
{
    write_incident(logger, level_fatal,
                   [&] { return method_incident("Method_call_request_exception", service, method_id); });
}

void write_method_call_response_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint16_t method_call_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_debug,
        [&] {
            nlohmann::json incident = method_incident("Method_call_response_tx", service, method_id);
            incident["5_method_call_id"] = method_call_id;
            incident["6_error_code"] = error_code;
            return incident;
        },
        data);
}

void write_find_service(const Generic_logger& logger, const cpp_binding::Service_info& query,
                        const std::vector<cpp_binding::Service_info>& found) noexcept
{
    write_incident(
        logger, level_info,
        [&] {
            nlohmann::json incident = incident_object("Find_service");
            incident["2_service_id"] = service_id_discovery_block(query.service_id);
            incident["3_instance_id"] = instance_id_block(query.instance_id);
            return incident;
        },
        [&] { return found_instances_data(found); });
}

void write_service_proxy_constructed(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                     std::uint8_t struct4bytes, std::uint8_t utf8simple) noexcept
{
    write_incident(logger, level_info, [&] {
        return constructed_incident("Service_proxy_constructed", service, struct4bytes, utf8simple);
    });
}

void write_method_call_request_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                  std::uint16_t method_id) noexcept
{
    write_incident(logger, level_debug, [&] { return method_incident("Method_call_request_tx", service, method_id); });
}

void write_method_call_response_rx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept
{
    write_incident(
        logger, level_of_method_call_response_rx,
        [&] { return method_error_incident("Method_call_response_rx", service, method_id, error_code); },
        data);
}

void write_method_call_response_invalid_code(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                             std::uint16_t method_id, std::uint8_t error_code,
                                             const std::exception& error) noexcept
{
    write_incident(
        logger, level_error,
        [&] {
            return method_error_incident("Method_call_response_invalid_code", service, method_id, error_code);
        },
        [&] { return exception_data(error); });
}

void write_method_call_deserializer_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                              std::uint16_t method_id, std::uint8_t error_code,
                                              const std::exception& error) noexcept
{
    write_incident(
        logger, level_error,
        [&] {
            return method_error_incident("Method_call_deserializer_exception", service, method_id, error_code);
        },
        [&] { return text_data(what_text(error)); });
}

}  // namespace log
}  // namespace com
}  // namespace tov
