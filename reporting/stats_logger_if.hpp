#pragma once

#include "supervision/stat_record.hpp"

#include <vector>

namespace flashtally {
namespace diagnostics {

// Writes statistics records to the statistics log context.
class Stats_logger_if {
public:
    virtual ~Stats_logger_if() = default;
    // Limits lines on the first call of the object, then one statistics line per record, at info level.
    virtual void info_log_stats(const std::vector<Stat_record>& records) = 0;
    // One statistics line per record at debug level; never writes limits lines.
    virtual void debug_log_stats(const std::vector<Stat_record>& records) = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
