#pragma once

#include "binding/core/application_error_exception.hpp"
#include "binding/core/incident_data.hpp"
#include "binding/skeleton/string_map_serialization.hpp"
#include "binding/skeleton/uds_response_code_type.hpp"
#include "binding/skeleton/uds_service_failed_payload.hpp"
#include "platform/com/runtime/serialized_payload.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace quon {
namespace services {
namespace diag {

// The service interface of a diagnostic data identifier: Cancel (method 0) and Read (method 1), both taking a map of
// strings, and UDSServiceFailed, the application error of Read. Both sides use it: the skeleton and a client that
// calls the service. Did supplies what is the identifier's own:
// - service_id, the text the service is known by, and uds_service_failed_text, what() of its error;
// - Read_output, the output of Read, with read_reply_capacity, the reply buffer's size hint, and its codec:
//   serialize_read_output, deserialize_read_output (throws on a reply that does not match the layout) and
//   read_output_data (the output as the incident events show it).
template <typename Did>
class Data_identifier_interface {
public:
    static constexpr const char* service_id = Did::service_id;
    static constexpr std::uint32_t interface_description = 0x20000U;

    // The only application error of Read, result code 2.
    class UDSServiceFailed : public tov::com::cpp_binding::Application_error_exception {
    public:
        static constexpr std::uint8_t code = 2;

        explicit UDSServiceFailed(tov::dm::types::UDSResponseCodeType response_code) : response_code(response_code) {}

        // Decodes a received error payload; throws when it is malformed.
        explicit UDSServiceFailed(const std::vector<std::uint8_t>& payload)
            : response_code(tov::com::cpp_binding::deserialize_uds_response_code(payload))
        {
        }

        const char* what() const noexcept override { return Did::uds_service_failed_text; }
        std::uint8_t error_code() const noexcept override { return code; }

        void serialize_payload(const zel::com::runtime::Serialized_payload& payload) const override
        {
            tov::com::cpp_binding::serialize_uds_response_code(response_code, *payload);
        }

        tov::dm::types::UDSResponseCodeType response_code;
    };

    // The request of both methods: the whole payload is one length-delimited map of strings.
    struct String_map_request {
        using Arguments = std::map<std::string, std::string>;

        static Arguments deserialize_arguments(const std::vector<std::uint8_t>& payload)
        {
            return tov::com::cpp_binding::deserialize_string_map(payload);
        }

        // Client side: appends the request.
        static void serialize_arguments(const Arguments& arguments, std::vector<std::uint8_t>& payload)
        {
            tov::com::cpp_binding::serialize_string_map(arguments, payload);
        }
    };

    struct Cancel : String_map_request {
        static constexpr std::uint16_t method_id = 0;
        static constexpr std::size_t reply_capacity = 0;

        // Cancel declares no application error.
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t /*code*/,
                                                                  const std::vector<std::uint8_t>& /*payload*/)
        {
            return {};
        }
    };

    struct Read : String_map_request {
        static constexpr std::uint16_t method_id = 1;
        static constexpr std::size_t reply_capacity = Did::read_reply_capacity;
        using Output = typename Did::Read_output;

        static void serialize_output(const Output& output, std::vector<std::uint8_t>& payload)
        {
            Did::serialize_read_output(output, payload);
        }

        // Client side; throws on a reply that does not match the layout.
        static Output deserialize_output(const std::vector<std::uint8_t>& payload)
        {
            return Did::deserialize_read_output(payload);
        }

        // The output as the incident events show it.
        static tov::com::log::Json_text output_data(const Output& output) { return Did::read_output_data(output); }

        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                  const std::vector<std::uint8_t>& payload)
        {
            if (code == UDSServiceFailed::code) {
                return std::make_exception_ptr(UDSServiceFailed(payload));
            }
            return {};
        }
    };
};

}  // namespace diag
}  // namespace services
}  // namespace quon
