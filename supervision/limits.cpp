#include "supervision/limits.hpp"

#include "platform/log/logging.hpp"

#include <limits>

namespace flashtally {
namespace diagnostics {

namespace {

constexpr std::uint64_t max_limit = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_sum(std::uint64_t augend, std::uint64_t addend)
{
    if (augend > ~addend) {
        ara::log::LogWarn() << "Max limit exceedance with values:" << augend << "and" << addend;
        return max_limit;
    }
    return augend + addend;
}

std::uint64_t saturating_product(std::uint64_t value, std::uint64_t factor)
{
    if (value == 0) {
        return 0;
    }
    const std::uint64_t product = value * factor;
    if (product / value != factor) {
        ara::log::LogWarn() << "Max limit exceedance with value:" << value << "and factor" << factor;
        return max_limit;
    }
    return product;
}

}  // namespace

Limits Limits::operator+(const Limits& other) const
{
    Limits sum = *this;
    sum += other;
    return sum;
}

Limits& Limits::operator+=(const Limits& other)
{
    soft_limit = saturating_sum(soft_limit, other.soft_limit);
    hard_limit = saturating_sum(hard_limit, other.hard_limit);
    return *this;
}

Limits Limits::operator*(std::uint64_t factor) const
{
    Limits product;
    product.soft_limit = saturating_product(soft_limit, factor);
    product.hard_limit = saturating_product(hard_limit, factor);
    return product;
}

}  // namespace diagnostics
}  // namespace flashtally
