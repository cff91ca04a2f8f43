#include "platform/com/skeleton/pport.hpp"

#include "platform/com/com_logger.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

Pport::Pport(zel::com::runtime::Service_id service_id, zel::com::runtime::Instance_id instance_id,
             connector::Service_interface_description description)
    : service_id_(std::move(service_id)), instance_id_(std::move(instance_id)), description_(description)
{
    runtime::Component_singleton::get_runtime().check_provided(service_id_, instance_id_);
}

Pport::~Pport()
{
    if (offered_.load()) {
        try {
            stop_offer();
        } catch (...) {
            // The runtime may already be gone; nothing is offered any more then.
        }
    }
}

void Pport::start_offer()
{
    // Set first: a request may arrive as soon as the runtime has announced the offer.
    offered_ = true;
    try {
        runtime::Component_singleton::get_runtime().start_offer(*this);
    } catch (...) {
        offered_ = false;
        throw;
    }
}

void Pport::stop_offer()
{
    offered_ = false;
    runtime::Component_singleton::get_runtime().stop_offer(*this);
}

tov::com::log::Generic_logger& Pport::logger() const noexcept { return ara::com::logger(); }

Pport::Request_status Pport::handle_request(std::uint16_t method_id, std::uint16_t call_id, Reply_function reply,
                                            const zel::com::runtime::Serialized_payload& payload,
                                            std::shared_ptr<const Request_origin_if> origin)
{
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    if (!offered_.load() || dispatcher_ == nullptr) {
        return Request_status::not_offered;
    }
    return dispatcher_->dispatch(method_id, call_id, std::move(reply), payload, std::move(origin));
}

bool Pport::has_method(std::uint16_t method_id) const
{
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    return dispatcher_ != nullptr && dispatcher_->has_method(method_id);
}

void Pport::attach(Method_dispatcher* dispatcher)
{
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    dispatcher_ = dispatcher;
}

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
