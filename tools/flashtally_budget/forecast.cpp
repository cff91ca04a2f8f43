#include "tools/flashtally_budget/forecast.hpp"

#include "supervision/stats_annual_supervision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flashtally {
namespace budget_tool {

namespace {

// Products of 64-bit counters and times need more than 64 bits; a GCC and Clang extension.
__extension__ typedef __int128 Wide;

using diagnostics::Stats_annual_supervision;

constexpr Wide year = Stats_annual_supervision::seconds_per_year;
constexpr Wide largest_count = std::numeric_limits<std::uint64_t>::max();
// The supervision counts the years of use within 32 bits of seconds, about 136 years.
constexpr Wide longest_booked_history = Wide{1} << 32;

// The accumulated soft budget of year of use n (from 1), as the daemon books it at a start in that year.
Wide booked_budget(const diagnostics::Persistent_storage_if::Entry& stored, std::uint64_t annual, Wide n)
{
    const auto start = static_cast<std::int64_t>(stored.time_of_first_use + (n - 1) * year);
    return Stats_annual_supervision::book(stored, start, diagnostics::Limits{annual, 0})
        .in_force.acc_limits.soft_limit;
}

// The writes grow as written × t / history (t since the first use); they exceed budget at the first whole second
// after budget × history / written. That second within year n, if it lies there.
boost::optional<Wide> crossing_in_year(Wide budget, Wide written, Wide history, Wide n)
{
    const Wide start = std::max((n - 1) * year, history);
    const Wide end = n * year;
    if (written * end <= budget * history) {
        return boost::none;
    }
    const Wide crossing = std::max(start, budget * history / written + 1);
    return crossing < end ? boost::make_optional(crossing) : boost::none;
}

}  // namespace

Write_forecast forecast_writes(const diagnostics::Persistent_storage_if::Entry& stored, std::int64_t now,
                               std::uint64_t total_write, std::uint64_t annual_soft_budget)
{
    Write_forecast forecast;
    const Wide history = Wide{now} - stored.time_of_first_use;
    if (history <= 0) {
        forecast.outcome = Forecast_outcome::history_too_short;
        return forecast;
    }
    const Wide written = total_write;
    forecast.writes_per_year = static_cast<std::uint64_t>(std::min(written * year / history, largest_count));
    if (history < shortest_forecast_history) {
        forecast.outcome = Forecast_outcome::history_too_short;
        return forecast;
    }
    // The years of use the daemon can count, and the years an RFC 3339 date can show.
    const Wide last_counted_year = (longest_booked_history - 1) / year + 1;
    const Wide last_dated_year = (last_forecast_time - Wide{stored.time_of_first_use}) / year + 1;
    const Wide last_year = std::min(last_counted_year, last_dated_year);
    const Wide current_year = history / year + 1;
    // Once past the stored year of use every year adds the annual budget: writes that gain less than that on the
    // budget in a year never catch up.
    const Wide steady_from = std::max<Wide>(current_year, stored.years_in_use) + 1;
    const bool never_catches_up = written * year <= Wide{annual_soft_budget} * history;
    for (Wide n = current_year; n <= last_year && !(n > steady_from && never_catches_up); ++n) {
        const Wide budget = booked_budget(stored, annual_soft_budget, n);
        if (budget >= largest_count) {
            // A budget held at the largest count: no counter gets above it.
            break;
        }
        Wide crossing = 0;
        if (n == current_year && written > budget) {
            // Already over: when the rate passed this year's budget, or the year's start if it was over then.
            crossing = std::max((n - 1) * year, budget * history / written + 1);
        } else if (const auto in_year = crossing_in_year(budget, written, history, n)) {
            crossing = *in_year;
        } else {
            continue;
        }
        const Wide time = crossing + stored.time_of_first_use;
        if (time <= last_forecast_time) {
            forecast.outcome = Forecast_outcome::date;
            forecast.soft_budget_reached = static_cast<std::int64_t>(time);
        }
        return forecast;
    }
    return forecast;
}

Endurance_forecast forecast_endurance(std::uint64_t lifetime_written_kib, std::uint64_t rated_endurance_kib,
                                      std::int64_t history_start, std::int64_t now)
{
    Endurance_forecast forecast;
    forecast.used_percent =
        std::round(static_cast<double>(lifetime_written_kib) / static_cast<double>(rated_endurance_kib) * 1000.0) /
        10.0;
    const Wide history = Wide{now} - history_start;
    if (history < shortest_forecast_history) {
        forecast.outcome = Forecast_outcome::history_too_short;
        return forecast;
    }
    if (lifetime_written_kib == 0 || history >= longest_booked_history) {
        return forecast;
    }
    // The first second at which written × t / history reaches the endurance.
    const Wide rated = rated_endurance_kib;
    const Wide written = lifetime_written_kib;
    const Wide time = history_start + (rated * history + written - 1) / written;
    if (time > last_forecast_time) {
        return forecast;
    }
    forecast.outcome = Forecast_outcome::date;
    forecast.reached = static_cast<std::int64_t>(time);
    return forecast;
}

}  // namespace budget_tool
}  // namespace flashtally
