#pragma once

#include "platform/com/runtime/serialized_payload.hpp"

#include <cstdint>
#include <exception>

namespace tov {
namespace com {
namespace cpp_binding {

// Base of every application error a service method declares; the error travels as the reply's result code
// followed by the data the error appends to the reply payload.
class Application_error_exception : public std::exception {
public:
    ~Application_error_exception() override = default;
    const char* what() const noexcept override = 0;
    virtual std::uint8_t error_code() const noexcept = 0;
    virtual void serialize_payload(const zel::com::runtime::Serialized_payload& payload) const = 0;
};

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
