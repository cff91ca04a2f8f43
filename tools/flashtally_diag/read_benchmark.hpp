#pragma once

#include "platform/com/runtime/service_handle.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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
};

// Each of clients threads sends reads Read requests one after the other on its own
// port; a read counts as answered when it gets result code 0.
Read_benchmark_result run_read_benchmark(const zel::com::runtime::Service_handle& handle, std::size_t clients,
                                         std::size_t reads, std::chrono::milliseconds answer_timeout);

std::string benchmark_text(const Read_benchmark_result& result);
std::string benchmark_json(const Read_benchmark_result& result);

}  // namespace diag_tool
}  // namespace flashtally
