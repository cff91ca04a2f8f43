#pragma once

#include "reporting/time_wrapper_if.hpp"
#include "stats_client/io_stats_provider_if.hpp"
#include "supervision/exceedance_warning.hpp"
#include "supervision/limits.hpp"
#include "supervision/once_flag.hpp"
#include "supervision/persistent_storage_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include "build_info/build_info.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace flashtally {
namespace diagnostics {

// Adds to the statistics of every application the budget of its current year of
// use. Years of use are worked out once, at the first successful statistics
// request, from the time of construction, and booked in the budget storage.
//
// A clock that reads earlier than the build (a board without a real-time clock
// before its time is synchronised) or later than a vehicle's service life after
// it (a wrong time sync) books nothing: requests are answered from the stored
// years of use until the clock reads a plausible time, and the years are worked
// out from that time then.
class Stats_annual_supervision : public Stats_annual_supervision_if {
public:
    struct Years_limits {
        std::uint32_t years_in_use{0};
        Limits acc_limits;
    };

    // Length of a year of use: 365.2425 days.
    static constexpr std::uint32_t seconds_per_year = 31556952;

    // How long after the build the clock can really read: a vehicle's service life with margin. A clock beyond it
    // is wrong, not a car that old running this build.
    static constexpr std::int64_t plausible_years_after_build = 25;
    enum class Clock_reading { plausible, before_build, beyond_service_life };
    static Clock_reading judge_clock(std::int64_t now, std::int64_t build_time);
    static std::int64_t latest_plausible_time(std::int64_t build_time);

    // What a start at current_time books for one application with its stored entry and annual budget: the year of
    // use and accumulated budget in force for the run, and the entry given to the storage. The initialisation does
    // exactly this; flashtally-budget shows it as the budget in force now.
    struct Booking {
        Years_limits in_force;
        // The entry to create (nothing stored yet) or update; none when the stored one stays.
        boost::optional<Persistent_storage_if::Entry> to_store;
        // The clock reads earlier than the stored first use: the year of use counts from there.
        bool clock_behind_first_use{false};
        // The stored year of use is ahead of the clock and stays.
        bool stored_year_ahead{false};
    };
    static Booking book(const boost::optional<Persistent_storage_if::Entry>& stored, std::int64_t current_time,
                        const Limits& year_limits);

    // plausible_from: the earliest time the clock can really read (this program was built after it); the latest is
    // plausible_years_after_build later.
    Stats_annual_supervision(const std::shared_ptr<Io_stats_provider_if>& io_stats_provider,
                             std::unique_ptr<Persistent_storage_if> storage,
                             std::unique_ptr<Time_wrapper_if> time_wrapper,
                             std::int64_t plausible_from = build_info::build_time);

    Stats_annual_supervision(const Stats_annual_supervision&) = delete;
    Stats_annual_supervision& operator=(const Stats_annual_supervision&) = delete;

    std::vector<Stat_record> get_stats() override;
    std::vector<Stat_record> get_stats_safe() override;
    void retry_bookings() override;

private:
    using Io_stats = std::map<std::string, zel::persistency::KVS_io_stat>;
    using Names = std::unordered_set<std::string>;
    using Years_table = std::unordered_map<std::string, Years_limits>;
    // Why an application's year of use is provisional: its first use is not booked durably.
    enum class Provisional_reason { unreadable_entry, storage_not_writable, implausible_clock };
    using Provisional = std::unordered_map<std::string, Provisional_reason>;

    // Returns the applications it created entries for.
    Names init_years_and_limits(const Io_stats& stats);
    void order_years_limits(const Io_stats& stats);
    void answer_from_storage(const Io_stats& stats);
    std::vector<Stat_record> convert_stats(const Io_stats& stats) const;
    Years_limits get_years_limits(const Years_table& table, const std::string& name) const;
    Stat_record create_stat_record(const zel::persistency::KVS_io_stat& stat, const Years_limits& years_limits) const;
    static std::uint32_t get_time_diff_in_secs(std::int64_t current_time, std::int64_t time_of_first_use);
    // The clock's reading while it was found implausible, else the time of construction.
    std::int64_t time_now() const;
    void warn_implausible(std::int64_t now) const;
    // The applications of names whose entries are not booked durably, and why.
    Provisional unbooked_of(const Names& names) const;
    // Makes the provisional applications the ones the records tell, and warns of each application and reason not
    // warned of before. Runs under storage_mutex.
    void publish_provisional(Provisional provisional);
    static const char* reason_text(Provisional_reason reason);

    std::shared_ptr<Io_stats_provider_if> io_stats_provider;
    std::unique_ptr<Persistent_storage_if> storage;
    std::int64_t current_time;
    Once_flag init_flag;
    Years_table years_limits;
    // The entries of years_limits in the key order of the statistics they were booked from, written with them: a
    // request with the same applications takes each in step, without a hash lookup of every name.
    struct Named_years_limits {
        std::string app_name;
        Years_limits years_limits;
    };
    std::vector<Named_years_limits> years_in_key_order;

    const std::int64_t plausible_from;
    // Kept only while the clock read at construction is implausible, to see when it becomes plausible.
    std::unique_ptr<Time_wrapper_if> clock;
    std::atomic<bool> initialised{false};
    // The answers while the clock is implausible: the stored years of use, written once.
    Once_flag stored_years_flag;
    Years_table stored_years_limits;
    // Serialises the use of the storage by the initialisation, the stored answers and the retries.
    std::mutex storage_mutex;
    // Applications whose year of use is provisional; replaced whole, read through atomic_load.
    std::shared_ptr<const Provisional> provisional_apps;
    // The applications and reasons warned of; guarded by storage_mutex.
    std::set<std::pair<std::string, Provisional_reason>> warned_provisional;
    Exceedance_warning exceedance_warning;
};

inline bool operator==(const Stats_annual_supervision::Years_limits& lhs,
                       const Stats_annual_supervision::Years_limits& rhs)
{
    return lhs.years_in_use == rhs.years_in_use && lhs.acc_limits == rhs.acc_limits;
}

}  // namespace diagnostics
}  // namespace flashtally
