#include "supervision/stats_annual_supervision.hpp"

#include "binding/core/transport_exception.hpp"
#include "platform/log/logging.hpp"

#include <algorithm>
#include <utility>

namespace flashtally {
namespace diagnostics {

Stats_annual_supervision::Stats_annual_supervision(const std::shared_ptr<Io_stats_provider_if>& io_stats_provider,
                                                   std::unique_ptr<Persistent_storage_if> storage,
                                                   std::unique_ptr<Time_wrapper_if> time_wrapper,
                                                   std::int64_t plausible_from)
    : io_stats_provider(io_stats_provider),
      storage(std::move(storage)),
      current_time(static_cast<std::int64_t>(time_wrapper->get_current_time())),
      plausible_from(plausible_from),
      provisional_apps(std::make_shared<const Provisional>())
{
    if (judge_clock(current_time, plausible_from) != Clock_reading::plausible) {
        clock = std::move(time_wrapper);
    }
}

Stats_annual_supervision::Clock_reading Stats_annual_supervision::judge_clock(std::int64_t now,
                                                                                std::int64_t build_time)
{
    if (now < build_time) {
        return Clock_reading::before_build;
    }
    if (now > latest_plausible_time(build_time)) {
        return Clock_reading::beyond_service_life;
    }
    return Clock_reading::plausible;
}

std::int64_t Stats_annual_supervision::latest_plausible_time(std::int64_t build_time)
{
    return build_time + plausible_years_after_build * std::int64_t{seconds_per_year};
}

std::vector<Stat_record> Stats_annual_supervision::get_stats()
{
    const Io_stats stats = io_stats_provider->get_KVS_statistics();
    if (!initialised.load(std::memory_order_acquire)) {
        const std::int64_t now = time_now();
        if (judge_clock(now, plausible_from) == Clock_reading::plausible) {
            // An initialisation left by an exception counts as not done: the next caller tries again.
            init_flag.call_once([this, &stats, now] {
                std::lock_guard<std::mutex> lock(storage_mutex);
                if (clock) {
                    current_time = now;
                    ara::log::LogDebug() << "Plausible clock:" << now << "- booking the years of use";
                }
                const Names created = init_years_and_limits(stats);
                order_years_limits(stats);
                storage->sync_to_storage();
                publish_provisional(unbooked_of(created));
                initialised.store(true, std::memory_order_release);
            });
        } else {
            stored_years_flag.call_once([this, &stats, now] {
                std::lock_guard<std::mutex> lock(storage_mutex);
                // Another caller may have seen a plausible clock meanwhile and booked.
                if (initialised.load(std::memory_order_acquire)) {
                    return;
                }
                warn_implausible(now);
                answer_from_storage(stats);
            });
        }
    }
    std::vector<Stat_record> records = convert_stats(stats);
    exceedance_warning.warn_once(records);
    return records;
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

void Stats_annual_supervision::retry_bookings()
{
    if (!initialised.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(storage_mutex);
    storage->retry_sync();
    const std::shared_ptr<const Provisional> unbooked = std::atomic_load(&provisional_apps);
    if (unbooked->empty()) {
        return;
    }
    Names names;
    for (const auto& entry : *unbooked) {
        names.insert(entry.first);
    }
    Provisional still_unbooked = unbooked_of(names);
    if (still_unbooked != *unbooked) {
        publish_provisional(std::move(still_unbooked));
    }
}

Stats_annual_supervision::Booking Stats_annual_supervision::book(
    const boost::optional<Persistent_storage_if::Entry>& stored, std::int64_t current_time, const Limits& year_limits)
{
    Booking booking;
    if (!stored) {
        booking.in_force = Years_limits{1, year_limits};
        booking.to_store = Persistent_storage_if::Entry{current_time, Limits{}, 1};
        return booking;
    }
    booking.clock_behind_first_use = current_time < stored->time_of_first_use;
    const std::uint32_t elapsed = get_time_diff_in_secs(current_time, stored->time_of_first_use) / seconds_per_year;
    const std::uint32_t current = elapsed + 1;
    // Years missed since the last run are booked with the current annual budget.
    const Limits increment = stored->years_in_use < elapsed
                                 ? year_limits * (std::uint64_t{elapsed} - stored->years_in_use + 1)
                                 : year_limits;
    Limits acc = stored->limits + increment;
    std::uint32_t years = current;
    if (stored->years_in_use < current) {
        booking.to_store = Persistent_storage_if::Entry{stored->time_of_first_use, acc, current};
        acc += year_limits;
    } else if (stored->years_in_use > current) {
        // A stored year of use ahead of the clock is never lowered.
        booking.stored_year_ahead = true;
        years = stored->years_in_use;
    }
    booking.in_force = Years_limits{years, acc};
    return booking;
}

Stats_annual_supervision::Names Stats_annual_supervision::init_years_and_limits(const Io_stats& stats)
{
    Names created;
    for (const auto& stat_entry : stats) {
        const std::string& name = stat_entry.second.app_name;
        const Limits year_limits{stat_entry.second.soft_limit, stat_entry.second.hard_limit};

        const boost::optional<Persistent_storage_if::Entry> stored = storage->read(name);
        const Booking booking = book(stored, current_time, year_limits);
        if (!stored) {
            storage->create(name, *booking.to_store);
            created.insert(name);
            years_limits[name] = booking.in_force;
            ara::log::LogDebug() << "Init years in use:" << std::uint32_t{1} << "acc soft limit:"
                                 << year_limits.soft_limit << "acc hard limit:" << year_limits.hard_limit
                                 << "for application:" << name;
            continue;
        }

        if (booking.clock_behind_first_use) {
            ara::log::LogWarn() << "Current time:" << current_time
                                << "is smaller than persisted time of first use:" << stored->time_of_first_use;
        }
        if (booking.to_store) {
            storage->update(name, *booking.to_store);
        }
        if (booking.stored_year_ahead) {
            ara::log::LogWarn() << "Persisted years in use:" << stored->years_in_use
                                << "will be used due to negative time difference";
        }
        years_limits[name] = booking.in_force;
        const Years_limits& set = booking.in_force;
        ara::log::LogDebug() << "Set years in use:" << set.years_in_use << "acc soft limit:"
                             << set.acc_limits.soft_limit << "acc hard limit:" << set.acc_limits.hard_limit
                             << "for application:" << name;
    }
    return created;
}

void Stats_annual_supervision::order_years_limits(const Io_stats& stats)
{
    years_in_key_order.clear();
    years_in_key_order.reserve(stats.size());
    for (const auto& stat_entry : stats) {
        const std::string& name = stat_entry.second.app_name;
        const auto found = years_limits.find(name);
        if (found != years_limits.end()) {
            years_in_key_order.push_back(Named_years_limits{name, found->second});
        }
    }
}

void Stats_annual_supervision::answer_from_storage(const Io_stats& stats)
{
    Provisional unbooked;
    for (const auto& stat_entry : stats) {
        const std::string& name = stat_entry.second.app_name;
        const Limits year_limits{stat_entry.second.soft_limit, stat_entry.second.hard_limit};
        const boost::optional<Persistent_storage_if::Entry> stored = storage->read(name);
        if (stored) {
            stored_years_limits[name] = Years_limits{stored->years_in_use, stored->limits + year_limits};
        } else {
            stored_years_limits[name] = Years_limits{1, year_limits};
            unbooked[name] = storage->booking_state(name) == Persistent_storage_if::Booking_state::unreadable
                                 ? Provisional_reason::unreadable_entry
                                 : Provisional_reason::implausible_clock;
        }
    }
    publish_provisional(std::move(unbooked));
}

std::vector<Stat_record> Stats_annual_supervision::convert_stats(const Io_stats& stats) const
{
    const std::shared_ptr<const Provisional> provisional = std::atomic_load(&provisional_apps);
    const bool booked = initialised.load(std::memory_order_acquire);
    const Years_table& table = booked ? years_limits : stored_years_limits;
    // Where the applications come as they were booked, each is the next one in key order; any other is looked up.
    const std::size_t in_step = booked ? years_in_key_order.size() : 0;
    std::size_t next = 0;
    std::vector<Stat_record> records;
    records.reserve(stats.size());
    for (const auto& stat_entry : stats) {
        const std::string& name = stat_entry.second.app_name;
        if (next < in_step && years_in_key_order[next].app_name == name) {
            records.push_back(create_stat_record(stat_entry.second, years_in_key_order[next].years_limits));
            ++next;
        } else {
            records.push_back(create_stat_record(stat_entry.second, get_years_limits(table, name)));
        }
        records.back().provisional = provisional->count(name) != 0;
    }
    return records;
}

Stats_annual_supervision::Years_limits Stats_annual_supervision::get_years_limits(const Years_table& table,
                                                                                 const std::string& name) const
{
    const auto found = table.find(name);
    if (found != table.end()) {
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

std::uint32_t Stats_annual_supervision::get_time_diff_in_secs(std::int64_t current_time,
                                                             std::int64_t time_of_first_use)
{
    if (current_time < time_of_first_use) {
        return 0;
    }
    // Unsigned arithmetic: a far-off stored time must not overflow the signed difference.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(current_time) -
                                      static_cast<std::uint64_t>(time_of_first_use));
}

std::int64_t Stats_annual_supervision::time_now() const
{
    return clock ? static_cast<std::int64_t>(clock->get_current_time()) : current_time;
}

void Stats_annual_supervision::warn_implausible(std::int64_t now) const
{
    if (judge_clock(now, plausible_from) == Clock_reading::before_build) {
        ara::log::LogWarn() << "Implausible clock:" << now << "is before the build time:" << plausible_from
                            << "- years of use are answered from the budget storage and booked once the clock is "
                               "plausible";
    } else {
        ara::log::LogWarn() << "Implausible clock:" << now
                            << "is after the latest plausible time:" << latest_plausible_time(plausible_from)
                            << "- years of use are answered from the budget storage and booked once the clock is "
                               "plausible";
    }
}

Stats_annual_supervision::Provisional Stats_annual_supervision::unbooked_of(const Names& names) const
{
    Provisional unbooked;
    for (const std::string& name : names) {
        switch (storage->booking_state(name)) {
            case Persistent_storage_if::Booking_state::booked:
                break;
            case Persistent_storage_if::Booking_state::unreadable:
                unbooked[name] = Provisional_reason::unreadable_entry;
                break;
            case Persistent_storage_if::Booking_state::not_durable:
                unbooked[name] = Provisional_reason::storage_not_writable;
                break;
        }
    }
    return unbooked;
}

void Stats_annual_supervision::publish_provisional(Provisional provisional)
{
    // Sorted, so that the warnings of one pass come in the same order at every run.
    std::vector<std::pair<std::string, Provisional_reason>> news;
    for (const auto& entry : provisional) {
        if (warned_provisional.count(entry) == 0) {
            news.push_back(entry);
        }
    }
    std::sort(news.begin(), news.end());
    for (const auto& entry : news) {
        warned_provisional.insert(entry);
        ara::log::LogWarn() << "Budget of application" << entry.first << "is provisional:" << reason_text(entry.second)
                            << "- answered with year of use 1 and the annual budget";
    }
    std::atomic_store(&provisional_apps, std::shared_ptr<const Provisional>(
                                             std::make_shared<const Provisional>(std::move(provisional))));
}

const char* Stats_annual_supervision::reason_text(Provisional_reason reason)
{
    switch (reason) {
        case Provisional_reason::unreadable_entry:
            return "its budget storage entry cannot be read";
        case Provisional_reason::storage_not_writable:
            return "the budget storage cannot be written";
        case Provisional_reason::implausible_clock:
            break;
    }
    return "the clock is not plausible";
}

}  // namespace diagnostics
}  // namespace flashtally
