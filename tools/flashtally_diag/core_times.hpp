#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace flashtally {
namespace diag_tool {

// Time the processors spent, as /proc/stat counts it: beside a benchmark's reads it tells a load that the processors
// limit (busy all along) from one that waiting limits, and shows what the host of a virtual machine took.
struct Core_times {
    std::size_t cores{0};
    double busy_s{0};   // user, nice, system, irq and softirq: every process's work, the kernel's included
    double idle_s{0};   // idle and iowait
    double steal_s{0};  // the hypervisor ran something else
};

// What was spent between two readings of the same processors.
Core_times elapsed_between(const Core_times& earlier, const Core_times& later);

// Sums the "cpuN" lines of a /proc/stat text over the given processors; the kernel counts in ticks.
Core_times parse_core_times(std::string_view proc_stat, const std::vector<int>& processors, long ticks_per_second);

// The processors this thread may run on; nothing where /proc/stat or the affinity cannot be read.
std::optional<Core_times> read_core_times();

}  // namespace diag_tool
}  // namespace flashtally
