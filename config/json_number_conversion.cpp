#include "config/json_number_conversion.hpp"

#include <cmath>
#include <limits>

namespace flashtally {
namespace diagnostics {

namespace {

// The library converts a double with a plain cast, which is undefined outside the target's range and gives
// different results on different processors; this conversion saturates everywhere.
template <typename Integer>
Integer truncate_saturated(double number)
{
    // Both bounds are powers of two and therefore exact as doubles.
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double past_highest = static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;
    if (std::isnan(number)) {
        return 0;
    }
    if (number >= past_highest) {
        return std::numeric_limits<Integer>::max();
    }
    if (number <= lowest) {
        return std::numeric_limits<Integer>::min();
    }
    return static_cast<Integer>(number);
}

}  // namespace

std::int64_t to_int64(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        return truncate_saturated<std::int64_t>(value.get<double>());
    }
    return value.get<std::int64_t>();
}

std::uint64_t to_uint64(const nlohmann::json& value)
{
    if (value.is_number_float()) {
        return truncate_saturated<std::uint64_t>(value.get<double>());
    }
    return value.get<std::uint64_t>();
}

}  // namespace diagnostics
}  // namespace flashtally
