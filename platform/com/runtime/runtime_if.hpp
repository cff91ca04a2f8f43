#pragma once

#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_finder_if.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/runtime/thread_pool_factory.hpp"

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
class Pport;
}
}  // namespace cpp_binding

namespace runtime {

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
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
