#pragma once

#include <cstdint>

namespace flashtally {
namespace diagnostics {

// A soft and a hard write budget. The arithmetic saturates at the largest
// 64-bit value and logs a warning instead of wrapping.
struct Limits {
    std::uint64_t soft_limit{0};
    std::uint64_t hard_limit{0};

    Limits operator+(const Limits& other) const;
    Limits& operator+=(const Limits& other);
    Limits operator*(std::uint64_t factor) const;
};

inline bool operator==(const Limits& lhs, const Limits& rhs)
{
    return lhs.soft_limit == rhs.soft_limit && lhs.hard_limit == rhs.hard_limit;
}

inline bool operator!=(const Limits& lhs, const Limits& rhs) { return !(lhs == rhs); }

}  // namespace diagnostics
}  // namespace flashtally
