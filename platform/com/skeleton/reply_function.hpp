#pragma once

#include "platform/com/runtime/serialized_payload.hpp"

#include <cstdint>
#include <functional>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Sends the one reply of a call: result code (0 success, an application error
// code, 0x80 undecodable request) and payload. Empty for a call that expects
// no reply.
using Reply_function = std::function<void(std::uint8_t, zel::com::runtime::Serialized_payload)>;

// Processes one incoming call: method call id, reply function, request payload.
using Call_handler =
    std::function<void(std::uint16_t, Reply_function, const zel::com::runtime::Serialized_payload&)>;

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
