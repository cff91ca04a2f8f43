#pragma once

#include "platform/com/runtime/service_handle.hpp"
#include "tools/flashtally_diag/core_times.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace diag_tool {

struct Read_benchmark_result {
    std::size_t clients{0};
    std::size_t reads{0};
    std::size_t answered{0};
    std::size_t failed{0};
    std::chrono::duration<double> elapsed{0};
    std::chrono::microseconds p50{0};
    std::chrono::microseconds p99{0};
    std::chrono::microseconds max{0};
    // What the processors this tool may run on spent while the measured calls ran, where Linux tells it.
    std::optional<Core_times> cores;
};

// What one benchmark run sends: clients threads, each on its own port, send warmup unmeasured calls and then reads
// measured ones, one after the other; a call counts as answered when it gets result code 0.
struct Call_benchmark {
    std::uint16_t method_id{0};
    std::vector<std::uint8_t> request;
    std::size_t clients{1};
    std::size_t reads{100};
    std::size_t warmup{0};
    std::chrono::milliseconds answer_timeout{3000};
    // Measured calls of a client start this far apart, as a tester that reads at a fixed rate; zero: each as soon
    // as the one before is answered.
    std::chrono::microseconds interval{0};
};

// Any method of any service; the measured calls of all clients start together.
Read_benchmark_result run_call_benchmark(const zel::com::runtime::Service_handle& handle,
                                         const Call_benchmark& benchmark);

// Read calls of a diagnostic service with an empty argument map.
Read_benchmark_result run_read_benchmark(const zel::com::runtime::Service_handle& handle, std::size_t clients,
                                         std::size_t reads, std::size_t warmup,
                                         std::chrono::milliseconds answer_timeout);

std::string benchmark_text(const Read_benchmark_result& result);
std::string benchmark_json(const Read_benchmark_result& result);

}  // namespace diag_tool
}  // namespace flashtally
