#pragma once

#include "supervision/stat_record.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace flashtally {
namespace diagnostics {
namespace test {

// A record with its counters in field order, the accumulated and annual budgets and the year of use.
inline Stat_record make_record(std::string name, std::uint64_t session_write, std::uint64_t session_setvalue,
                               std::uint64_t total_write, std::uint64_t total_setvalue, Limits acc_limits,
                               Limits year_limits, std::uint32_t years_in_use)
{
    Stat_record record;
    record.app_name = std::move(name);
    record.session_write = session_write;
    record.session_setvalue = session_setvalue;
    record.total_write = total_write;
    record.total_setvalue = total_setvalue;
    record.acc_limits = acc_limits;
    record.year_limits = year_limits;
    record.years_in_use = years_in_use;
    return record;
}

inline Limits make_limits(std::uint64_t soft, std::uint64_t hard)
{
    Limits limits;
    limits.soft_limit = soft;
    limits.hard_limit = hard;
    return limits;
}

}  // namespace test
}  // namespace diagnostics
}  // namespace flashtally
