#pragma once

#include "reporting/time_wrapper_if.hpp"
#include "stats_client/io_stats_provider_if.hpp"
#include "supervision/limits.hpp"
#include "supervision/once_flag.hpp"
#include "supervision/persistent_storage_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace flashtally {
namespace diagnostics {

// Adds to the statistics of every application the budget of its current year of
// use. Years of use are worked out once, at the first successful statistics
// request, from the time of construction, and booked in the budget storage.
class Stats_annual_supervision : public Stats_annual_supervision_if {
public:
    struct Years_limits {
        std::uint32_t years_in_use{0};
        Limits acc_limits;
    };

    // Length of a year of use: 365.2425 days.
    static constexpr std::uint32_t seconds_per_year = 31556952;

    Stats_annual_supervision(const std::shared_ptr<Io_stats_provider_if>& io_stats_provider,
                             std::unique_ptr<Persistent_storage_if> storage,
                             std::unique_ptr<Time_wrapper_if> time_wrapper);

    Stats_annual_supervision(const Stats_annual_supervision&) = delete;
    Stats_annual_supervision& operator=(const Stats_annual_supervision&) = delete;

    std::vector<Stat_record> get_stats() override;
    std::vector<Stat_record> get_stats_safe() override;

private:
    using Io_stats = std::map<std::string, zel::persistency::KVS_io_stat>;

    void init_years_and_limits(const Io_stats& stats);
    std::vector<Stat_record> convert_stats(const Io_stats& stats) const;
    Years_limits get_years_limits(const std::string& name) const;
    Stat_record create_stat_record(const zel::persistency::KVS_io_stat& stat, const Years_limits& years_limits) const;
    std::uint32_t get_time_diff_in_secs(std::int64_t time_of_first_use) const;

    std::shared_ptr<Io_stats_provider_if> io_stats_provider;
    std::unique_ptr<Persistent_storage_if> storage;
    std::int64_t current_time;
    Once_flag init_flag;
    std::unordered_map<std::string, Years_limits> years_limits;
};

inline bool operator==(const Stats_annual_supervision::Years_limits& lhs,
                       const Stats_annual_supervision::Years_limits& rhs)
{
    return lhs.years_in_use == rhs.years_in_use && lhs.acc_limits == rhs.acc_limits;
}

}  // namespace diagnostics
}  // namespace flashtally
