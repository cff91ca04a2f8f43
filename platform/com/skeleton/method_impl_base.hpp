#pragma once

#include "platform/com/interface.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/reply_function.hpp"

#include <cstdint>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// One provided method: registers its call handler with the dispatcher for the
// object's lifetime.
class Method_impl_base : public zel::com::Interface {
public:
    Method_impl_base(std::uint16_t method_id, Call_handler handler, Method_dispatcher& dispatcher);
    ~Method_impl_base() override;

    Method_impl_base(const Method_impl_base&) = delete;
    Method_impl_base& operator=(const Method_impl_base&) = delete;

    std::uint16_t method_id() const noexcept { return method_id_; }
    Method_dispatcher& dispatcher() const noexcept { return dispatcher_; }

    void reply_method(const Reply_function& reply, zel::com::runtime::Serialized_payload payload,
                      std::uint8_t return_code) const;

private:
    std::uint16_t method_id_;
    Method_dispatcher& dispatcher_;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
