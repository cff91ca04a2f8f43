#include "reporting/stats_logger.hpp"

#include "supervision/stats_context.hpp"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace flashtally {
namespace diagnostics {

namespace {

// Two's complement reading of an unsigned value, written without relying on implementation-defined conversion.
std::int64_t as_signed(std::uint64_t value)
{
    constexpr auto max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value <= max_signed) {
        return static_cast<std::int64_t>(value);
    }
    return -static_cast<std::int64_t>(~value) - 1;
}

template <typename Number>
void append_number(std::string& text, Number value)
{
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    text.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

// label(first) or label(first, second), built in one string.
template <typename Number, typename... More>
std::string labelled_text(const char* label, Number first, More... more)
{
    std::string text;
    text.reserve(48);
    text += label;
    text += '(';
    append_number(text, first);
    ((text += ", ", append_number(text, more)), ...);
    text += ')';
    return text;
}

template <typename Number>
std::string pair_text(const char* label, Number first, Number second)
{
    return labelled_text(label, first, second);
}

template <typename Number>
std::string single_text(const char* label, Number value)
{
    return labelled_text(label, value);
}

}  // namespace

Stats_logger::Stats_logger() : logger(ara::log::CreateLogger(stats_context_id, stats_context_description)) {}

void Stats_logger::info_log_stats(const std::vector<Stat_record>& records)
{
    log_limits_once(records);
    for (const Stat_record& record : records) {
        log_stats(ara::log::LogLevel::kInfo, record);
    }
}

void Stats_logger::debug_log_stats(const std::vector<Stat_record>& records)
{
    // A read of many applications would otherwise build every line's texts only to drop them.
    if (!logger.IsLogEnabled(ara::log::LogLevel::kDebug)) {
        return;
    }
    for (const Stat_record& record : records) {
        log_stats(ara::log::LogLevel::kDebug, record);
    }
}

void Stats_logger::log_limits_once(const std::vector<Stat_record>& records)
{
    limits_once_flag.call_once([this, &records]() {
        for (const Stat_record& record : records) {
            log_limits(record);
        }
    });
}

void Stats_logger::log_limits(const Stat_record& record)
{
    ara::log::LogStream(ara::log::LogLevel::kInfo, logger)
        << record.app_name << pair_text("year limits", record.year_limits.soft_limit, record.year_limits.hard_limit)
        << pair_text("acc limits", record.acc_limits.soft_limit, record.acc_limits.hard_limit)
        << single_text("year in use", record.years_in_use);
}

void Stats_logger::log_stats(ara::log::LogLevel level, const Stat_record& record)
{
    // Unsigned differences wrap; read as signed, an exceeded budget shows as a negative remainder.
    const std::int64_t soft_remaining = as_signed(record.acc_limits.soft_limit - record.total_write);
    const std::int64_t hard_remaining = as_signed(record.acc_limits.hard_limit - record.total_write);
    ara::log::LogStream(level, logger) << record.app_name
                                       << pair_text("session", record.session_write, record.session_setvalue)
                                       << pair_text("total", record.total_write, record.total_setvalue)
                                       << pair_text("budget", soft_remaining, hard_remaining);
}

}  // namespace diagnostics
}  // namespace flashtally
