#include "tools/flashtally_budget/forecast.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using flashtally::budget_tool::Forecast_outcome;
using flashtally::budget_tool::forecast_endurance;
using flashtally::budget_tool::forecast_writes;
using Entry = flashtally::diagnostics::Persistent_storage_if::Entry;

constexpr std::int64_t year = 31556952;
constexpr std::int64_t week = 7 * 24 * 3600;
// 2026-01-01T00:00:00Z
constexpr std::int64_t first_use = 1767225600;

Entry booked_in_year_1() { return Entry{first_use, {0, 0}, 1}; }

TEST(Write_forecast, a_rate_below_the_budgets_growth_never_reaches_it)
{
    const auto forecast = forecast_writes(booked_in_year_1(), first_use + year / 2, 400, 1000);
    EXPECT_EQ(forecast.writes_per_year, boost::make_optional<std::uint64_t>(800));
    EXPECT_EQ(forecast.outcome, Forecast_outcome::never);
}

TEST(Write_forecast, a_rate_equal_to_the_budgets_growth_never_gets_above_it)
{
    // 500 writes in half a year: 1000 a year, exactly the annual budget; the writes touch it at each year's end.
    const auto forecast = forecast_writes(booked_in_year_1(), first_use + year / 2, 500, 1000);
    EXPECT_EQ(forecast.writes_per_year, boost::make_optional<std::uint64_t>(1000));
    EXPECT_EQ(forecast.outcome, Forecast_outcome::never);
}

TEST(Write_forecast, a_rate_just_above_the_budgets_growth_crosses_it_within_the_year)
{
    const std::int64_t history = year / 2;
    const auto forecast = forecast_writes(booked_in_year_1(), first_use + history, 501, 1000);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    // 501 writes per half year pass 1000 at 1000 / 501 half years, the first whole second after it.
    EXPECT_EQ(forecast.soft_budget_reached, first_use + 1000 * history / 501 + 1);
    EXPECT_LT(forecast.soft_budget_reached, first_use + year);
}

TEST(Write_forecast, needs_a_week_of_history)
{
    const auto short_history = forecast_writes(booked_in_year_1(), first_use + week - 1, 999, 1000);
    EXPECT_EQ(short_history.outcome, Forecast_outcome::history_too_short);
    EXPECT_TRUE(short_history.writes_per_year) << "the rate is known all the same";

    // Exactly a week, the budget written to the last unit: it is exceeded one second later.
    const auto one_week = forecast_writes(booked_in_year_1(), first_use + week, 1000, 1000);
    ASSERT_EQ(one_week.outcome, Forecast_outcome::date);
    EXPECT_EQ(one_week.soft_budget_reached, first_use + week + 1);
}

TEST(Write_forecast, a_budget_year_boundary_between_now_and_the_date_adds_the_annual_budget_first)
{
    // Booked in year 3 with 300 from an earlier, larger annual budget; 100 a year now. Year 3 holds 400, year 4
    // 500. At 130 writes a year the writes stay below 400 in year 3 (390 at its end) and pass 500 in year 4.
    const Entry stored{first_use, {300, 0}, 3};
    const std::int64_t history = 5 * year / 2;
    const auto forecast = forecast_writes(stored, first_use + history, 325, 100);
    EXPECT_EQ(forecast.writes_per_year, boost::make_optional<std::uint64_t>(130));
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.soft_budget_reached, first_use + 500 * history / 325 + 1);
    EXPECT_GT(forecast.soft_budget_reached, first_use + 3 * year) << "after the year boundary";
}

TEST(Write_forecast, dates_past_2038_are_exact)
{
    // 640 booked for years 1 and 2: year n holds 640 + 100 × (n - 2); 130 writes a year catch up in year 15
    // (1820 against 1840 at the end of year 14, 1950 against 1940 at the end of year 15).
    const Entry stored{first_use, {640, 0}, 3};
    const std::int64_t history = 5 * year / 2;
    const auto forecast = forecast_writes(stored, first_use + history, 325, 100);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.soft_budget_reached, first_use + (640 + 100 * 13) * history / 325 + 1);
    EXPECT_GT(forecast.soft_budget_reached, first_use + 14 * year);
    EXPECT_GT(forecast.soft_budget_reached, std::int64_t{1} << 31);
}

TEST(Write_forecast, an_exceeded_budget_was_reached_in_the_past)
{
    const std::int64_t history = year / 2;
    const auto forecast = forecast_writes(booked_in_year_1(), first_use + history, 1500, 1000);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.soft_budget_reached, first_use + 1000 * history / 1500 + 1);
    EXPECT_LT(forecast.soft_budget_reached, first_use + history);

    // Over the budget since the start of the year: reached when the year began.
    const auto from_the_start =
        forecast_writes(Entry{first_use, {0, 0}, 2}, first_use + year + year / 2, 10 * 1500, 1000);
    ASSERT_EQ(from_the_start.outcome, Forecast_outcome::date);
    EXPECT_EQ(from_the_start.soft_budget_reached, first_use + year);
}

struct Never_case {
    const char* name;
    Entry stored;
    std::int64_t history;
    std::uint64_t total_write;
    std::uint64_t annual;
    Forecast_outcome outcome;
};

class Write_forecast_without_date : public ::testing::TestWithParam<Never_case> {};

TEST_P(Write_forecast_without_date, gives_no_date)
{
    const Never_case& never = GetParam();
    EXPECT_EQ(forecast_writes(never.stored, never.stored.time_of_first_use + never.history, never.total_write,
                              never.annual)
                  .outcome,
              never.outcome);
}

constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, Write_forecast_without_date,
    ::testing::Values(
        Never_case{"no_writes", booked_in_year_1(), year, 0, 1000, Forecast_outcome::never},
        Never_case{"clock_behind_the_first_use", booked_in_year_1(), -year, 5000, 1000,
                   Forecast_outcome::history_too_short},
        // 1100 a year against 1000 more each year: 100 a year gain on a head start of a billion.
        Never_case{"beyond_the_years_the_daemon_counts", Entry{first_use, {1000000000, 0}, 1}, year, 1100, 1000,
                   Forecast_outcome::never},
        Never_case{"budget_held_at_the_largest_count", Entry{first_use, {all_ones, 0}, 1}, year, all_ones, 1,
                   Forecast_outcome::never},
        Never_case{"history_beyond_136_years", Entry{first_use - 137 * year, {0, 0}, 1}, 137 * year, 1, 0,
                   Forecast_outcome::never},
        // Year 2 holds 2000; 1500 a year pass it at 4/3 years, a fifth of a year after 9999-12-31T23:59:59Z.
        Never_case{"after_the_year_9999", Entry{253402300799 - 6 * year / 5, {0, 0}, 1}, year, 1500, 1000,
                   Forecast_outcome::never}),
    [](const ::testing::TestParamInfo<Never_case>& info) { return std::string(info.param.name); });

TEST(Write_forecast, a_stored_year_ahead_of_the_clock_keeps_its_budget_until_the_clock_gets_there)
{
    // Booked for year 5 (the clock was ahead then), the clock in year 2 now: every start before year 5 books
    // 400 + 100; from year 6 on 100 more a year. 300 a year pass 500 in year 2.
    const Entry stored{first_use, {400, 0}, 5};
    const auto forecast = forecast_writes(stored, first_use + year + year / 2, 450, 100);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.soft_budget_reached, first_use + 500 * (year + year / 2) / 450 + 1);
}

TEST(Write_forecast, writes_per_year_saturate_at_the_largest_count)
{
    EXPECT_EQ(forecast_writes(booked_in_year_1(), first_use + 1, all_ones, 1).writes_per_year,
              boost::make_optional(all_ones));
}

TEST(Endurance_forecast, is_the_share_written_and_when_the_rate_reaches_the_rated_endurance)
{
    const auto forecast = forecast_endurance(1000, 10000, first_use, first_use + year);
    EXPECT_DOUBLE_EQ(forecast.used_percent, 10.0);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.reached, first_use + 10 * year);

    EXPECT_DOUBLE_EQ(forecast_endurance(51494301, 3000000000ULL, first_use, first_use + year).used_percent, 1.7);
    const auto rounded_up = forecast_endurance(3, 10, first_use, first_use + week);
    ASSERT_EQ(rounded_up.outcome, Forecast_outcome::date);
    EXPECT_EQ(rounded_up.reached, first_use + (10 * week + 2) / 3) << "the first second at or after it";
}

TEST(Endurance_forecast, reached_in_the_past_once_the_writes_are_beyond_it)
{
    const auto forecast = forecast_endurance(12000, 10000, first_use, first_use + year);
    EXPECT_DOUBLE_EQ(forecast.used_percent, 120.0);
    ASSERT_EQ(forecast.outcome, Forecast_outcome::date);
    EXPECT_EQ(forecast.reached, first_use + (10000 * year + 11999) / 12000);
    EXPECT_LT(forecast.reached, first_use + year);
}

TEST(Endurance_forecast, gives_no_date_without_history_writes_or_a_representable_date)
{
    EXPECT_EQ(forecast_endurance(1000, 10000, first_use, first_use + week - 1).outcome,
              Forecast_outcome::history_too_short);
    EXPECT_EQ(forecast_endurance(0, 10000, first_use, first_use + year).outcome, Forecast_outcome::never);
    EXPECT_EQ(forecast_endurance(1, all_ones, first_use, first_use + year).outcome, Forecast_outcome::never);
}

}  // namespace
