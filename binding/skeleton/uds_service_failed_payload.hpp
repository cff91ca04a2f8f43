#pragma once

#include "binding/skeleton/uds_response_code_type.hpp"

#include <cstdint>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {

// The data of a UDSServiceFailed error: a 4-byte length field, then the response code.
void serialize_uds_response_code(tov::dm::types::UDSResponseCodeType response_code, std::vector<std::uint8_t>& payload);

// Reads the response code of an error payload; further announced bytes are skipped and
// bytes after the announced end ignored. Throws on a payload that cannot hold it.
tov::dm::types::UDSResponseCodeType deserialize_uds_response_code(const std::vector<std::uint8_t>& payload);

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
