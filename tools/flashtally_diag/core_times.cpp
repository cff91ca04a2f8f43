#include "tools/flashtally_diag/core_times.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace flashtally {
namespace diag_tool {
namespace {

// The columns of a cpuN line, in the kernel's order; guest time is already inside user time.
enum Column { user, nice, system, idle, iowait, irq, softirq, steal, columns };

bool parse_line(std::string_view line, int& processor, std::array<unsigned long long, columns>& ticks)
{
    constexpr std::string_view prefix = "cpu";
    if (line.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const char* position = line.data() + prefix.size();
    const char* const end = line.data() + line.size();
    const auto number = std::from_chars(position, end, processor);
    if (number.ec != std::errc()) {
        return false;  // the line of all processors together
    }
    position = number.ptr;
    ticks.fill(0);
    for (auto& value : ticks) {
        while (position != end && *position == ' ') {
            ++position;
        }
        const auto field = std::from_chars(position, end, value);
        if (field.ec != std::errc()) {
            break;  // an older kernel has fewer columns: the rest stays 0
        }
        position = field.ptr;
    }
    return true;
}

}  // namespace

Core_times elapsed_between(const Core_times& earlier, const Core_times& later)
{
    Core_times spent;
    spent.cores = later.cores;
    spent.busy_s = later.busy_s - earlier.busy_s;
    spent.idle_s = later.idle_s - earlier.idle_s;
    spent.steal_s = later.steal_s - earlier.steal_s;
    return spent;
}

Core_times parse_core_times(std::string_view proc_stat, const std::vector<int>& processors, long ticks_per_second)
{
    Core_times times;
    if (ticks_per_second <= 0) {
        return times;
    }
    unsigned long long busy = 0;
    unsigned long long idle_ticks = 0;
    unsigned long long steal_ticks = 0;
    while (!proc_stat.empty()) {
        const std::size_t line_end = std::min(proc_stat.find('\n'), proc_stat.size());
        const std::string_view line = proc_stat.substr(0, line_end);
        proc_stat.remove_prefix(std::min(line_end + 1, proc_stat.size()));
        int processor = -1;
        std::array<unsigned long long, columns> ticks{};
        if (!parse_line(line, processor, ticks) ||
            std::find(processors.begin(), processors.end(), processor) == processors.end()) {
            continue;
        }
        ++times.cores;
        busy += ticks[user] + ticks[nice] + ticks[system] + ticks[irq] + ticks[softirq];
        idle_ticks += ticks[idle] + ticks[iowait];
        steal_ticks += ticks[steal];
    }
    const auto seconds = [ticks_per_second](unsigned long long ticks) {
        return static_cast<double>(ticks) / static_cast<double>(ticks_per_second);
    };
    times.busy_s = seconds(busy);
    times.idle_s = seconds(idle_ticks);
    times.steal_s = seconds(steal_ticks);
    return times;
}

std::optional<Core_times> read_core_times()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return std::nullopt;
    }
    std::vector<int> processors;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        if (CPU_ISSET(processor, &allowed)) {
            processors.push_back(processor);
        }
    }
    std::ifstream file("/proc/stat");
    if (!file) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Core_times times = parse_core_times(text, processors, ::sysconf(_SC_CLK_TCK));
    if (times.cores == 0) {
        return std::nullopt;
    }
    return times;
}

}  // namespace diag_tool
}  // namespace flashtally
