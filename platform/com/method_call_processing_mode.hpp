#pragma once

#include <cstdint>

namespace tov {
namespace com {
namespace cpp_binding {

enum class Method_call_processing_mode : std::uint8_t {
    noop = 0,
    parallel = 1,
    sequential = 2,
};

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
