#include "platform/com/src/remote_instance.hpp"

#include "platform/com/src/pending_call.hpp"
#include "platform/com/src/someip_engine.hpp"
#include "platform/com/src/someip_message.hpp"

#include <utility>

namespace tov {
namespace com {
namespace someip {
namespace {

constexpr std::uint8_t connection_unavailable = 0;

}  // namespace

Remote_instance::Remote_instance(std::shared_ptr<Engine_link> link, Instance_key key,
                                 runtime::Someip_service_settings service)
    : link_(std::move(link)), key_(key), service_(std::move(service))
{
}

std::uint8_t Remote_instance::connection_state() const
{
    std::shared_lock<std::shared_mutex> lock(link_->mutex);
    if (link_->engine == nullptr || !link_->engine->discovery().available(key_, service_.major_version)) {
        return connection_unavailable;
    }
    return connection_available;
}

std::shared_ptr<zel::com::runtime::Method_call> Remote_instance::send(std::uint16_t method_id,
                                                                      zel::com::runtime::Serialized_payload payload,
                                                                      Response_handler handler)
{
    auto call = std::make_shared<Pending_call>(std::move(handler));
    std::uint8_t code = binding_code::not_available;
    {
        std::shared_lock<std::shared_mutex> lock(link_->mutex);
        if (link_->engine != nullptr && link_->engine->send(key_, service_, method_id, payload, call, code)) {
            return call;
        }
    }
    // Ended at once, on the calling thread, after every lock of the runtime is released.
    call->complete(code, nullptr);
    return call;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
