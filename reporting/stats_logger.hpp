#pragma once

#include "reporting/stats_logger_if.hpp"

#include "platform/log/logging.hpp"
#include "supervision/once_flag.hpp"

namespace flashtally {
namespace diagnostics {

// Writes the records to the "DATA" context: a statistics line per record on every call, and the limits lines
// (annual and accumulated budget, year of use) once per object, since they do not change within a process.
class Stats_logger : public Stats_logger_if {
public:
    Stats_logger();

    void info_log_stats(const std::vector<Stat_record>& records) override;
    void debug_log_stats(const std::vector<Stat_record>& records) override;

    // Writes the limits lines of the records on the first call; later calls do nothing.
    void log_limits_once(const std::vector<Stat_record>& records);
    void log_limits(const Stat_record& record);

private:
    void log_stats(ara::log::LogLevel level, const Stat_record& record);

    ara::log::Logger& logger;
    Once_flag limits_once_flag;
};

}  // namespace diagnostics
}  // namespace flashtally
