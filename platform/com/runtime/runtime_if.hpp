#pragma once

#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_finder_if.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/runtime/thread_pool_factory.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
class Pport;
}
}  // namespace cpp_binding

namespace runtime {

// When a search that finds nothing is worth an operator's attention, and where the runtime searches.
struct Search_warning_settings {
    std::chrono::milliseconds after{0};  // 0: never
    std::chrono::milliseconds interval{0};
    std::string interface_address;
    std::string multicast_address;
    std::uint16_t sd_port{0};
};

// What the ports and the binding need of a communication runtime. The SOME/IP
// runtime implements it over sockets; tests put a fake in its place.
class Runtime_if {
public:
    virtual ~Runtime_if() = default;

    virtual Service_finder_if& service_finder() = 0;
    virtual Thread_pool_factory& thread_pool_factory() = 0;

    // Throws std::invalid_argument when the service or instance cannot be provided.
    virtual void check_provided(const zel::com::runtime::Service_id& service_id,
                                const zel::com::runtime::Instance_id& instance_id) = 0;

    // From start_offer() to stop_offer() the runtime delivers requests for the
    // port's instance through Pport::handle_request.
    virtual void start_offer(cpp_binding::skeleton::Pport& port) = 0;
    virtual void stop_offer(cpp_binding::skeleton::Pport& port) = 0;

    // A runtime without discovery of its own never asks for a warning.
    virtual Search_warning_settings search_warning_settings() const { return {}; }
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
