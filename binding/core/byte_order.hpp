#pragma once

#include <cstdint>

namespace tov {
namespace com {
namespace byte_order {

enum class Byte_order : std::uint32_t {
    little_endian = 1234,
    big_endian = 4321,
};

constexpr Byte_order host_byte_order =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? Byte_order::little_endian : Byte_order::big_endian;

}  // namespace byte_order
}  // namespace com
}  // namespace tov
