#pragma once

#include "binding/core/byte_order.hpp"

#include <cstdint>

namespace tov {
namespace com {
namespace someip {
namespace serialization {

// Settings of the wire format. Values are laid out back to back; strings are raw bytes after their length field.
struct Serialization_properties {
    std::uint64_t alignment;  // 0: no padding between values
    byte_order::Byte_order byte_order;
    std::uint32_t string_encoding;  // 1: UTF-8, passed through unconverted
    std::uint32_t array_length_field_size;
    std::uint32_t string_length_field_size;
    std::uint32_t struct_length_field_size;
};

// The one setting every payload of the system uses: big-endian, 4-byte length fields.
constexpr Serialization_properties payload_serialization_properties{0, byte_order::Byte_order::big_endian, 1, 4, 4, 4};

}  // namespace serialization
}  // namespace someip
}  // namespace com
}  // namespace tov
