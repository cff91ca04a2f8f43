#pragma once

#include "binding/core/application_error_exception.hpp"
#include "binding/skeleton/string_map_serialization.hpp"
#include "binding/skeleton/uds_response_code_type.hpp"
#include "platform/com/runtime/serialized_payload.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quon {
namespace services {
namespace diag {
namespace d_17f0 {

// DID 0x17F0: per-application SCID, accumulated soft budget, total and session writes.
class DataIdentifier_FlashTally {
public:
    static constexpr const char* service_id = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
    static constexpr std::uint32_t interface_description = 0x20000U;

    // The only application error of Read, result code 2.
    class UDSServiceFailed : public tov::com::cpp_binding::Application_error_exception {
    public:
        static constexpr std::uint8_t code = 2;

        explicit UDSServiceFailed(tov::dm::types::UDSResponseCodeType response_code);
        // Decodes a received error payload; throws when it is malformed.
        explicit UDSServiceFailed(const std::vector<std::uint8_t>& payload);

        const char* what() const noexcept override;
        std::uint8_t error_code() const noexcept override;
        void serialize_payload(const zel::com::runtime::Serialized_payload& payload) const override;

        tov::dm::types::UDSResponseCodeType response_code;
    };

    struct Cancel {
        static constexpr std::uint16_t method_id = 0;
        static constexpr std::size_t reply_capacity = 0;
        using Arguments = std::map<std::string, std::string>;

        static Arguments deserialize_arguments(const std::vector<std::uint8_t>& payload);
        // Cancel declares no application error.
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                  const std::vector<std::uint8_t>& payload);
    };

    struct Read {
        static constexpr std::uint16_t method_id = 1;
        static constexpr std::size_t reply_capacity = 32;
        using Arguments = std::map<std::string, std::string>;

        struct Output {
            std::array<std::uint8_t, 1> entry_count{};
            std::vector<std::uint8_t> entries;
        };

        static Arguments deserialize_arguments(const std::vector<std::uint8_t>& payload);
        static void serialize_output(const Output& output, std::vector<std::uint8_t>& payload);
        // Client side; throws on a reply that does not match the layout.
        static Output deserialize_output(const std::vector<std::uint8_t>& payload);
        // The output as the incident events show it.
        static nlohmann::json output_data(const Output& output);
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                                  const std::vector<std::uint8_t>& payload);
    };
};

}  // namespace d_17f0
}  // namespace diag
}  // namespace services
}  // namespace quon
