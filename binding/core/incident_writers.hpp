#pragma once

#include "binding/core/incident_data.hpp"
#include "platform/com/generic_logger.hpp"
#include "platform/com/service_info.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tov {
namespace com {
namespace log {

// One writer per incident of the communication layer. Each asks the logger for the incident's level first and
// builds nothing when it is disabled; then it writes the incident as one line of compact JSON. Writers never throw:
// an incident is diagnostic output and must not change the outcome of the step it reports.

void write_service_skeleton_constructed(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                        std::uint8_t struct4bytes, std::uint8_t utf8simple) noexcept;
void write_service_instantiation_error(const Generic_logger& logger, const std::string& instance_id,
                                       const std::exception& error) noexcept;
void write_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept;
void write_stop_offer_service(const Generic_logger& logger, const cpp_binding::Service_info& service) noexcept;

// Skeleton side: a request that expects no reply.
void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code) noexcept;
// Proxy side: the call failed with the error that its future now holds.
void write_method_call_request_err(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const std::exception& error) noexcept;

// data: arguments_data() of the decoded request, or text_data(what_text()) of the decoding failure.
void write_method_call_request_process(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                       std::uint16_t method_id, std::uint16_t method_call_id,
                                       const Incident_data_builder& data) noexcept;
void write_method_call_request_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                         std::uint16_t method_id) noexcept;
// data: generated_type_data() of the output, exception_data() of an application error, or empty for none.
void write_method_call_response_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint16_t method_call_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept;

// query: the service id and instance id searched for; found: the instances in the order the runtime returned them.
void write_find_service(const Generic_logger& logger, const cpp_binding::Service_info& query,
                        const std::vector<cpp_binding::Service_info>& found) noexcept;
void write_service_proxy_constructed(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                     std::uint8_t struct4bytes, std::uint8_t utf8simple) noexcept;
void write_method_call_request_tx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                  std::uint16_t method_id) noexcept;
// The level of "Method_call_response_rx", for a caller that asks before it prepares the data.
constexpr std::uint8_t level_of_method_call_response_rx = 5;
// data: generated_type_data() of the decoded output, or exception_data() of an application error.
void write_method_call_response_rx(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                   std::uint16_t method_id, std::uint8_t error_code,
                                   const Incident_data_builder& data) noexcept;
// error: the exception set in place of the reply (a Transport_exception).
void write_method_call_response_invalid_code(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                             std::uint16_t method_id, std::uint8_t error_code,
                                             const std::exception& error) noexcept;
// error: the decoding failure, or the failure while handling an error code.
void write_method_call_deserializer_exception(const Generic_logger& logger, const cpp_binding::Service_info& service,
                                              std::uint16_t method_id, std::uint8_t error_code,
                                              const std::exception& error) noexcept;

}  // namespace log
}  // namespace com
}  // namespace tov
