#pragma once

#include "platform/com/runtime/serialized_payload.hpp"

#include <cstddef>

namespace tov {
namespace com {
namespace cpp_binding {

// An empty payload whose capacity is at least the hint.
zel::com::runtime::Serialized_payload get_shared_payload(std::size_t capacity_hint);

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
