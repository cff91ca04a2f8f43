#pragma once

#include "binding/core/incident_data.hpp"
#include "binding/proxy/persistency/kvs_io_stat.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace zel {
namespace persistency {

// The persistency manager's statistics service as this system consumes it.
struct statistics {
    static constexpr const char* service_id = "zel::persistency::statistics";
    static constexpr std::uint32_t interface_description = 0x10000U;

    struct get_KVS_statistics {
        static constexpr std::uint16_t method_id = 0U;

        struct Output {
            std::map<std::string, KVS_io_stat> kvs_stats;
        };

        // The method declares no application errors: always empty.
        static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t return_code,
                                                                  const std::vector<std::uint8_t>& payload);

        // Decodes a reply with return code 0. Throws a std::exception subclass on any malformed byte; the map
        // being built is dropped with it, so no caller ever sees part of a reply.
        static Output decode_output(const std::vector<std::uint8_t>& payload);

        // The decoded reply as the data member of its incident events.
        static tov::com::log::Incident_data incident_data(const Output& output);
    };
};

}  // namespace persistency
}  // namespace zel
