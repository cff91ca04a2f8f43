#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace flashtally {
namespace diagnostics {

// A JSON number as a signed 64-bit integer: integers as the JSON library converts them (an unsigned value above
// the signed range wraps to negative), fractional numbers truncated toward zero and saturated at the limits of
// the range. Throws the library's type error for anything that is not a number.
std::int64_t to_int64(const nlohmann::json& value);

// A JSON number as an unsigned 64-bit integer: integers as the JSON library converts them (modulo 2^64),
// fractional numbers truncated toward zero and saturated at 0 and 2^64 - 1. Throws the library's type error for
// anything that is not a number.
std::uint64_t to_uint64(const nlohmann::json& value);

}  // namespace diagnostics
}  // namespace flashtally
