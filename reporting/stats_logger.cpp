#include "reporting/stats_logger.hpp"

#include "supervision/stats_context.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// label(first) or label(first, second), written into the text's own room: no line of the statistics allocates
// for its pieces. Room for the longest label and two 64-bit numbers with their signs.
class Labelled_text {
public:
    template <std::size_t Label_size, typename Number, typename... More>
    Labelled_text(const char (&label)[Label_size], Number first, More... more)
    {
        static_assert(Label_size - 1 <= max_label_size, "the label fits into the text's room");
        char* out = std::copy(label, label + Label_size - 1, text_);
        *out++ = '(';
        out = append_number(out, first);
        ((out = append_separator(out), out = append_number(out, more)), ...);
        *out++ = ')';
        *out = '\0';
    }

    const char* c_str() const noexcept { return text_; }

private:
    static constexpr std::size_t max_label_size = 24;
    static constexpr std::size_t number_room = 21;  // 20 digits or a sign and 19

    template <typename Number>
    char* append_number(char* out, Number value)
    {
        return std::to_chars(out, out + number_room, value).ptr;
    }

    static char* append_separator(char* out)
    {
        *out++ = ',';
        *out++ = ' ';
        return out;
    }

    char text_[max_label_size + 1 + number_room + 2 + number_room + 1 + 1];
};

template <std::size_t Label_size, typename Number>
Labelled_text pair_text(const char (&label)[Label_size], Number first, Number second)
{
    return Labelled_text(label, first, second);
}

template <std::size_t Label_size, typename Number>
Labelled_text single_text(const char (&label)[Label_size], Number value)
{
    return Labelled_text(label, value);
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
        << record.app_name
        << pair_text("year limits", record.year_limits.soft_limit, record.year_limits.hard_limit).c_str()
        << pair_text("acc limits", record.acc_limits.soft_limit, record.acc_limits.hard_limit).c_str()
        << single_text("year in use", record.years_in_use).c_str();
}

void Stats_logger::log_stats(ara::log::LogLevel level, const Stat_record& record)
{
    // Unsigned differences wrap; read as signed, an exceeded budget shows as a negative remainder.
    const std::int64_t soft_remaining = as_signed(record.acc_limits.soft_limit - record.total_write);
    const std::int64_t hard_remaining = as_signed(record.acc_limits.hard_limit - record.total_write);
    ara::log::LogStream(level, logger) << record.app_name
                                       << pair_text("session", record.session_write, record.session_setvalue).c_str()
                                       << pair_text("total", record.total_write, record.total_setvalue).c_str()
                                       << pair_text("budget", soft_remaining, hard_remaining).c_str();
}

}  // namespace diagnostics
}  // namespace flashtally
