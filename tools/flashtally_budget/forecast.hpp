#pragma once

#include "supervision/persistent_storage_if.hpp"

#include <boost/optional.hpp>

#include <cstdint>

namespace flashtally {
namespace budget_tool {

// A forecast needs at least this much history: a rate over a few days says little about a year.
constexpr std::int64_t shortest_forecast_history = 7 * 24 * 3600;
// 9999-12-31T23:59:59Z, the last time an RFC 3339 date can show; a forecast beyond it is no date.
constexpr std::int64_t last_forecast_time = 253402300799;

enum class Forecast_outcome {
    date,
    // The rate never catches up with the budget (or the counters' range ends first).
    never,
    history_too_short,
};

// When one application's total writes exceed its accumulated soft budget, if it goes on writing at its mean rate
// since its first use.
struct Write_forecast {
    // The total writes over the time since the first use, scaled to a year of use; none before the first use.
    boost::optional<std::uint64_t> writes_per_year;
    Forecast_outcome outcome{Forecast_outcome::never};
    // Seconds since the Unix epoch, with outcome date: the first second at which the writes, growing at the rate,
    // are above the accumulated soft budget of that moment, which grows by the annual budget at each year
    // boundary of use as the daemon books it. In the past when the budget is already exceeded. Looked for within
    // the years of use the daemon can count (136) and up to the year 9999.
    std::int64_t soft_budget_reached{0};
};

Write_forecast forecast_writes(const diagnostics::Persistent_storage_if::Entry& stored, std::int64_t now,
                               std::uint64_t total_write, std::uint64_t annual_soft_budget);

// When the lifetime writes of the file system reach the device's rated endurance, at their mean rate since the
// history began (the earliest first use the budget storage holds).
struct Endurance_forecast {
    // Percent of the rated endurance written, to one decimal.
    double used_percent{0};
    Forecast_outcome outcome{Forecast_outcome::never};
    // The first second at which the writes reach the endurance; in the past when they already have.
    std::int64_t reached{0};
};

Endurance_forecast forecast_endurance(std::uint64_t lifetime_written_kib, std::uint64_t rated_endurance_kib,
                                      std::int64_t history_start, std::int64_t now);

}  // namespace budget_tool
}  // namespace flashtally
