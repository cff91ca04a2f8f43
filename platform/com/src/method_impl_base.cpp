#include "platform/com/skeleton/method_impl_base.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

Method_impl_base::Method_impl_base(std::uint16_t method_id, Call_handler handler, Method_dispatcher& dispatcher)
    : method_id_(method_id), dispatcher_(dispatcher)
{
    dispatcher_.register_method(method_id_, std::move(handler));
}

Method_impl_base::~Method_impl_base() { dispatcher_.unregister_method(method_id_); }

void Method_impl_base::reply_method(const Reply_function& reply, zel::com::runtime::Serialized_payload payload,
                                    std::uint8_t return_code) const
{
    if (reply) {
        reply(return_code, std::move(payload));
    }
}

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
