#include "supervision/stats_annual_supervision.hpp"

#include "binding/core/transport_exception.hpp"
#include "platform/log/logging.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Stats_annual_supervision::Stats_annual_supervision(const std::shared_ptr<Io_stats_provider_if>& io_stats_provider,
                                                   std::unique_ptr<Persistent_storage_if> storage,
                                                   std::unique_ptr<Time_wrapper_if> time_wrapper)
    : io_stats_provider(io_stats_provider),
      storage(std::move(storage)),
      current_time(static_cast<std::int64_t>(time_wrapper->get_current_time()))
{
}

std::vector<Stat_record> Stats_annual_supervision::get_stats()
{
    const Io_stats stats = io_stats_provider->get_KVS_statistics();
    // An initialisation left by an exception counts as not done: the next caller tries again.
    init_flag.call_once([this, &stats] {
        init_years_and_limits(stats);
        storage->sync_to_storage();
    });
    return convert_stats(stats);
}

std::vector<Stat_record> Stats_annual_supervision::get_stats_safe()
{
    try {
        return get_stats();
    } catch (const tov::com::Transport_exception& exception) {
        ara::log::LogWarn() << "Runtime exception caught at statistics readout:" << exception.what() << "err code:"
                            << exception.error_code();
    } catch (...) {
        ara::log::LogWarn() << "Unknown exception caught at statistics readout";
    }
    return {};
}

void Stats_annual_supervision::init_years_and_limits(const Io_stats& stats)
{
    for (const auto& stat_entry : stats) {
        const std::string& name = stat_entry.second.app_name;
        const Limits year_limits{stat_entry.second.soft_limit, stat_entry.second.hard_limit};

        const boost::optional<Persistent_storage_if::Entry> stored = storage->read(name);
        if (!stored) {
            storage->create(name, Persistent_storage_if::Entry{current_time, Limits{}, 1});
            years_limits[name] = Years_limits{1, year_limits};
            ara::log::LogDebug() << "Init years in use:" << std::uint32_t{1} << "acc soft limit:"
                                 << year_limits.soft_limit << "acc hard limit:" << year_limits.hard_limit
                                 << "for application:" << name;
            continue;
        }

        const std::uint32_t elapsed = get_time_diff_in_secs(stored->time_of_first_use) / seconds_per_year;
        const std::uint32_t current = elapsed + 1;
        // Years missed since the last run are booked with the current annual budget.
        const Limits increment = stored->years_in_use < elapsed
                                     ? year_limits * (std::uint64_t{elapsed} - stored->years_in_use + 1)
                                     : year_limits;
        Limits acc = stored->limits + increment;
        std::uint32_t years = current;
        if (stored->years_in_use < current) {
            storage->update(name, Persistent_storage_if::Entry{stored->time_of_first_use, acc, current});
            acc += year_limits;
        } else if (stored->years_in_use > current) {
            // A stored year of use ahead of the clock is never lowered.
            ara::log::LogWarn() << "Persisted years in use:" << stored->years_in_use
                                << "will be used due to negative time difference";
            years = stored->years_in_use;
        }
        years_limits[name] = Years_limits{years, acc};
        ara::log::LogDebug() << "Set years in use:" << years << "acc soft limit:" << acc.soft_limit
                             << "acc hard limit:" << acc.hard_limit << "for application:" << name;
    }
}

std::vector<Stat_record> Stats_annual_supervision::convert_stats(const Io_stats& stats) const
{
    std::vector<Stat_record> records;
    records.reserve(stats.size());
    for (const auto& stat_entry : stats) {
        records.push_back(create_stat_record(stat_entry.second, get_years_limits(stat_entry.second.app_name)));
    }
    return records;
}

Stats_annual_supervision::Years_limits Stats_annual_supervision::get_years_limits(const std::string& name) const
{
    const auto found = years_limits.find(name);
    if (found != years_limits.end()) {
        return found->second;
    }
    ara::log::LogWarn() << "Missing years in use and limits for application id:" << name;
    return Years_limits{};
}

Stat_record Stats_annual_supervision::create_stat_record(const zel::persistency::KVS_io_stat& stat,
                                                         const Years_limits& years_limits) const
{
    Stat_record record;
    record.app_name = stat.app_name;
    record.session_write = stat.session_write;
    record.session_setvalue = stat.session_setvalue;
    record.total_write = stat.total_write;
    record.total_setvalue = stat.total_setvalue;
    record.acc_limits = years_limits.acc_limits;
    record.year_limits = Limits{stat.soft_limit, stat.hard_limit};
    record.years_in_use = years_limits.years_in_use;
    return record;
}

std::uint32_t Stats_annual_supervision::get_time_diff_in_secs(std::int64_t time_of_first_use) const
{
    if (current_time < time_of_first_use) {
        ara::log::LogWarn() << "Current time:" << current_time
                            << "is smaller than persisted time of first use:" << time_of_first_use;
        return 0;
    }
    // Unsigned arithmetic: a far-off stored time must not overflow the signed difference.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(current_time) -
                                      static_cast<std::uint64_t>(time_of_first_use));
}

}  // namespace diagnostics
}  // namespace flashtally
