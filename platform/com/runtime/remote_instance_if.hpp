#pragma once

#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/serialized_payload.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace tov {
namespace com {
namespace runtime {

// The runtime's end of one remote service instance, as a found handle carries it.
class Remote_instance_if {
public:
    // Called exactly once per call: return code 0 with the reply payload, an
    // application error code c with the error payload (c travels as 0x20 + c), or
    // 0x81 (E_NOT_OK), 0x82 (unknown service or method), 0x86 (no answer in time),
    // 0xFF (connection refused or lost, instance gone).
    using Response_handler = std::function<void(std::uint8_t, zel::com::runtime::Serialized_payload)>;

    static constexpr std::uint8_t connection_available = 2;

    virtual ~Remote_instance_if() = default;

    // 2 while the instance is offered and reachable.
    virtual std::uint8_t connection_state() const = 0;

    virtual std::shared_ptr<zel::com::runtime::Method_call> send(std::uint16_t method_id,
                                                                 zel::com::runtime::Serialized_payload payload,
                                                                 Response_handler handler) = 0;
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
