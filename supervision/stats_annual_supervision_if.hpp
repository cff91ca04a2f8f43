#pragma once

#include "supervision/stat_record.hpp"

#include <vector>

namespace flashtally {
namespace diagnostics {

// The only source of statistics records: one record per application, with the
// budget of its current year of use. Safe to call from several threads.
class Stats_annual_supervision_if {
public:
    virtual ~Stats_annual_supervision_if() = default;
    // Throws what the statistics call throws.
    virtual std::vector<Stat_record> get_stats() = 0;
    // Logs a failure and returns an empty array instead of throwing.
    virtual std::vector<Stat_record> get_stats_safe() = 0;
    // Tries again what could not be booked durably before (a failed sync of the budget storage); called after
    // each periodic log.
    virtual void retry_bookings() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
