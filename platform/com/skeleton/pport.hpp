#pragma once

#include "platform/com/generic_logger.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/service_interface_description.hpp"
#include "platform/com/skeleton/reply_function.hpp"
#include "platform/com/skeleton/request_origin_if.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

class Method_dispatcher;

// The provider end of one service instance.
class Pport {
public:
    enum class Request_status { accepted, unknown_method, not_offered };

    // Throws std::invalid_argument when the runtime cannot provide the instance,
    // std::logic_error while no runtime is running.
    Pport(zel::com::runtime::Service_id service_id, zel::com::runtime::Instance_id instance_id,
          connector::Service_interface_description description);
    // Withdraws a standing offer.
    ~Pport();

    Pport(const Pport&) = delete;
    Pport& operator=(const Pport&) = delete;

    void start_offer();
    void stop_offer();
    bool is_offered() const noexcept { return offered_.load(); }

    const zel::com::runtime::Service_id& service_id() const noexcept { return service_id_; }
    const zel::com::runtime::Instance_id& instance_id() const noexcept { return instance_id_; }
    connector::Service_interface_description description() const noexcept { return description_; }
    tov::com::log::Generic_logger& logger() const noexcept;

    // Runtime side: one incoming request of this instance; dropped unprocessed if its origin is
    // gone by the time it would run.
    Request_status handle_request(std::uint16_t method_id, std::uint16_t call_id, Reply_function reply,
                                  const zel::com::runtime::Serialized_payload& payload,
                                  std::shared_ptr<const Request_origin_if> origin = nullptr);
    bool has_method(std::uint16_t method_id) const;

    // Called by the dispatcher that serves this port.
    void attach(Method_dispatcher* dispatcher);

private:
    zel::com::runtime::Service_id service_id_;
    zel::com::runtime::Instance_id instance_id_;
    connector::Service_interface_description description_;
    std::atomic<bool> offered_{false};
    mutable std::mutex dispatcher_mutex_;
    Method_dispatcher* dispatcher_{nullptr};
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
