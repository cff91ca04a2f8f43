#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zel {
namespace com {
namespace runtime {

// The bytes of one request or reply, shared between binding and runtime.
using Serialized_payload = std::shared_ptr<std::vector<std::uint8_t>>;

}  // namespace runtime
}  // namespace com
}  // namespace zel
