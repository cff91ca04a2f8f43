#pragma once

#include "supervision/limits.hpp"

#include <cstdint>
#include <string>

namespace flashtally {
namespace diagnostics {

// The write statistics and the budget of one application at one moment.
struct Stat_record {
    std::string app_name;
    std::uint64_t session_write{0};
    std::uint64_t session_setvalue{0};
    std::uint64_t total_write{0};
    std::uint64_t total_setvalue{0};
    // Budget accumulated over all years of use up to and including the current one.
    Limits acc_limits;
    // The annual budget as the statistics service reports it.
    Limits year_limits;
    // Current year of use, counting from 1; 0 when no budget data is known.
    std::uint32_t years_in_use{0};
    // True while the year of use rests on a first use that is not booked durably (an entry that cannot be read, a
    // storage that cannot be written, a clock that is not plausible): the record then holds year 1 and the annual
    // budget, which the supervision warns of.
    bool provisional{false};
};

// More written than the budget accumulated up to the current year allows (what DID 0x17F2 reports), for every
// record, provisional ones included.
inline bool soft_budget_exceeded(const Stat_record& record)
{
    return record.total_write > record.acc_limits.soft_limit;
}

inline bool operator==(const Stat_record& lhs, const Stat_record& rhs)
{
    return lhs.app_name == rhs.app_name && lhs.session_write == rhs.session_write &&
           lhs.session_setvalue == rhs.session_setvalue && lhs.total_write == rhs.total_write &&
           lhs.total_setvalue == rhs.total_setvalue && lhs.acc_limits == rhs.acc_limits &&
           lhs.year_limits == rhs.year_limits && lhs.years_in_use == rhs.years_in_use &&
           lhs.provisional == rhs.provisional;
}

}  // namespace diagnostics
}  // namespace flashtally
