#include "platform/com/shared_payload.hpp"

#include <memory>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {

zel::com::runtime::Serialized_payload get_shared_payload(std::size_t capacity_hint)
{
    auto payload = std::make_shared<std::vector<std::uint8_t>>();
    payload->reserve(capacity_hint);
    return payload;
}

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
