#pragma once

#include "binding/core/future.hpp"
#include "binding/core/incident_writers.hpp"
#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"
#include "platform/com/generic_logger.hpp"
#include "platform/com/service_info.hpp"

#include <cstdint>
#include <exception>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {
namespace detail {

// Return codes of the runtime that reach the caller unchanged.
constexpr std::uint8_t peer_not_ok_code = 0x81U;
constexpr std::uint8_t unknown_service_code = 0x82U;
constexpr std::uint8_t timeout_code = 0x86U;
constexpr std::uint8_t not_available_code = 0xFFU;

// Writes the incident of an application error and hands it on.
inline void report_application_error(tov::com::log::Generic_logger& logger, const Service_info& info,
                                     std::uint16_t method_id, std::uint8_t code, const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& application_error) {
        tov::com::log::write_method_call_response_rx(logger, info, method_id, code, [&application_error] {
            return tov::com::log::exception_data(application_error);
        });
    } catch (...) {
        // Not a std::exception: nothing to describe, the caller still receives it.
    }
}

// Completes the promise of a call that the runtime ended with a non-zero return code.
template <typename Method_type, typename Output>
void handle_error(tov::com::log::Generic_logger& logger, const Service_info& info, std::uint16_t method_id,
                  std::uint8_t code, const std::vector<std::uint8_t>& payload, zel::com::Promise<Output>& promise)
{
    try {
        std::exception_ptr error = Method_type::GetApplicationErrorExceptionPtr(code, payload);
        if (error) {
            report_application_error(logger, info, method_id, code, error);
        } else if (code == peer_not_ok_code || code == unknown_service_code || code == timeout_code) {
            const Transport_exception transport_error(code);
            tov::com::log::write_method_call_request_err(logger, info, method_id, code, transport_error);
            error = std::make_exception_ptr(transport_error);
        } else if (code == not_available_code) {
            const Service_not_available_exception not_available;
            tov::com::log::write_method_call_request_err(logger, info, method_id, code, not_available);
            error = std::make_exception_ptr(not_available);
        } else {
            const Transport_exception invalid_code(Transport_exception::undecodable_reply_code);
            tov::com::log::write_method_call_response_invalid_code(logger, info, method_id, code, invalid_code);
            error = std::make_exception_ptr(invalid_code);
        }
        promise.set_exception(error);
    } catch (const std::exception& failure) {
        tov::com::log::write_method_call_deserializer_exception(logger, info, method_id, code, failure);
        try {
            promise.set_exception(
                std::make_exception_ptr(Transport_exception(Transport_exception::undecodable_reply_code)));
        } catch (const std::future_error&) {
            // Already completed: the caller has its result, and a runtime thread must not see this.
        }
    }
}

}  // namespace detail
}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
