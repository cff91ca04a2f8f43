#include "tools/flashtally_diag/read_benchmark.hpp"

#include "binding/skeleton/string_map_serialization.hpp"
#include "diag_client/did_client.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace flashtally {
namespace diag_tool {

using diag_client::Did_client;

namespace {

constexpr std::uint16_t read_method_id = 1;

// Nearest-rank percentile of sorted latencies.
std::chrono::microseconds percentile(const std::vector<std::chrono::microseconds>& sorted, double share)
{
    if (sorted.empty()) {
        return std::chrono::microseconds(0);
    }
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

Read_benchmark_result run_call_benchmark(const zel::com::runtime::Service_handle& handle,
                                         const Call_benchmark& benchmark)
{
    std::mutex mutex;
    std::condition_variable signal;
    std::size_t warmed_up = 0;
    bool started = false;
    std::vector<std::chrono::microseconds> latencies;
    latencies.reserve(benchmark.clients * benchmark.reads);
    Read_benchmark_result result;
    result.clients = benchmark.clients;
    result.reads = benchmark.clients * benchmark.reads;

    std::vector<std::thread> threads;
    for (std::size_t client = 0; client < benchmark.clients; ++client) {
        threads.emplace_back([&] {
            Did_client did_client(handle);
            for (std::size_t call = 0; call < benchmark.warmup; ++call) {
                did_client.call(benchmark.method_id, benchmark.request, benchmark.answer_timeout);
            }
            std::vector<std::chrono::microseconds> own_latencies;
            own_latencies.reserve(benchmark.reads);
            std::size_t failed = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++warmed_up;
                signal.notify_all();
                signal.wait(lock, [&] { return started; });
            }
            const auto first_call = std::chrono::steady_clock::now();
            for (std::size_t read = 0; read < benchmark.reads; ++read) {
                if (benchmark.interval.count() > 0) {
                    std::this_thread::sleep_until(first_call + benchmark.interval * read);
                }
                const auto begin = std::chrono::steady_clock::now();
                const auto reply = did_client.call(benchmark.method_id, benchmark.request, benchmark.answer_timeout);
                const auto end = std::chrono::steady_clock::now();
                if (reply.code == 0) {
                    own_latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - begin));
                } else {
                    ++failed;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            latencies.insert(latencies.end(), own_latencies.begin(), own_latencies.end());
            result.failed += failed;
        });
    }
    std::chrono::steady_clock::time_point begin;
    std::optional<Core_times> cores_before;
    {
        std::unique_lock<std::mutex> lock(mutex);
        signal.wait(lock, [&] { return warmed_up == benchmark.clients; });
        // Read while every client waits, so that neither the start-up nor the warm-up counts.
        cores_before = read_core_times();
        started = true;
        begin = std::chrono::steady_clock::now();
    }
    signal.notify_all();
    for (auto& thread : threads) {
        thread.join();
    }
    result.elapsed = std::chrono::steady_clock::now() - begin;
    const std::optional<Core_times> cores_after = read_core_times();
    if (cores_before && cores_after) {
        result.cores = elapsed_between(*cores_before, *cores_after);
    }

    std::sort(latencies.begin(), latencies.end());
    result.answered = latencies.size();
    result.p50 = percentile(latencies, 0.50);
    result.p99 = percentile(latencies, 0.99);
    result.max = latencies.empty() ? std::chrono::microseconds(0) : latencies.back();
    return result;
}

Read_benchmark_result run_read_benchmark(const zel::com::runtime::Service_handle& handle, std::size_t clients,
                                         std::size_t reads, std::size_t warmup,
                                         std::chrono::milliseconds answer_timeout)
{
    Call_benchmark benchmark;
    benchmark.method_id = read_method_id;
    tov::com::cpp_binding::serialize_string_map({}, benchmark.request);
    benchmark.clients = clients;
    benchmark.reads = reads;
    benchmark.warmup = warmup;
    benchmark.answer_timeout = answer_timeout;
    return run_call_benchmark(handle, benchmark);
}

namespace {
double reads_per_second(const Read_benchmark_result& result)
{
    const double seconds = result.elapsed.count();
    return seconds > 0 ? static_cast<double>(result.answered) / seconds : 0.0;
}
}  // namespace

std::string benchmark_text(const Read_benchmark_result& result)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "clients: %zu, reads: %zu, answered: %zu, failed: %zu\n"
                  "elapsed: %.3f s, %.0f reads/s\n"
                  "latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                  result.clients, result.reads, result.answered, result.failed, result.elapsed.count(),
                  reads_per_second(result), static_cast<double>(result.p50.count()) / 1000.0,
                  static_cast<double>(result.p99.count()) / 1000.0, static_cast<double>(result.max.count()) / 1000.0);
    std::string lines = text;
    if (result.cores) {
        const Core_times& cores = *result.cores;
        const double counted = cores.busy_s + cores.idle_s + cores.steal_s;
        std::snprintf(text, sizeof(text), "processors: %zu usable, %.0f %% busy, %.0f %% taken by the host\n",
                      cores.cores, counted > 0 ? 100.0 * cores.busy_s / counted : 0.0,
                      counted > 0 ? 100.0 * cores.steal_s / counted : 0.0);
        lines += text;
    }
    return lines;
}

std::string benchmark_json(const Read_benchmark_result& result)
{
    // In the documented order, as every --json output of the tools.
    nlohmann::ordered_json json{{"clients", result.clients},           {"reads", result.reads},
                                {"answered", result.answered},         {"failed", result.failed},
                                {"elapsed_s", result.elapsed.count()}, {"reads_per_second", reads_per_second(result)},
                                {"p50_us", result.p50.count()},        {"p99_us", result.p99.count()},
                                {"max_us", result.max.count()}};
    json["cores"] = nullptr;
    json["cores_busy_s"] = nullptr;
    json["cores_idle_s"] = nullptr;
    json["cores_steal_s"] = nullptr;
    if (result.cores) {
        json["cores"] = result.cores->cores;
        json["cores_busy_s"] = result.cores->busy_s;
        json["cores_idle_s"] = result.cores->idle_s;
        json["cores_steal_s"] = result.cores->steal_s;
    }
    return json.dump() + "\n";
}

}  // namespace diag_tool
}  // namespace flashtally
