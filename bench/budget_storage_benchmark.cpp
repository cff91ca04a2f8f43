// Cost of the budget storage: a durable sync, an open with its checks, and a statistics request of the
// annual supervision once its budgets are booked.

#include "platform/log/logging.hpp"
#include "platform/per/key_value_storage.hpp"
#include "supervision/persistent_storage.hpp"
#include "supervision/stats_annual_supervision.hpp"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

using flashtally::diagnostics::budget_storage_name;
using flashtally::diagnostics::Persistent_storage;
using flashtally::diagnostics::Persistent_storage_if;

class Bench_directory {
public:
    Bench_directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "flashtally-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~Bench_directory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void fill(ara::per::KeyValueStorage& kvs, int entries)
{
    for (int index = 0; index < entries; ++index) {
        const auto bytes = flashtally::diagnostics::encode_entry(Persistent_storage_if::Entry{index, {1, 2}, 1});
        kvs.SetValue("application_" + std::to_string(index), ara::per::KvsType(bytes.data(), bytes.size()));
    }
}

// One SyncToStorage: write, fsync, link, rename and directory fsync.
void sync_to_storage(benchmark::State& state)
{
    Bench_directory directory;
    ara::per::KeyValueStorage kvs(directory.path, budget_storage_name, ara::per::Open_mode::kRecover);
    fill(kvs, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        kvs.SyncToStorage();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(sync_to_storage)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Opening a storage: reading the file and checking its format and checksum.
void open_storage(benchmark::State& state)
{
    Bench_directory directory;
    {
        ara::per::KeyValueStorage kvs(directory.path, budget_storage_name, ara::per::Open_mode::kRecover);
        fill(kvs, static_cast<int>(state.range(0)));
        kvs.SyncToStorage();
    }
    for (auto _ : state) {
        ara::per::KeyValueStorage kvs(directory.path, budget_storage_name, ara::per::Open_mode::kReadOnly);
        benchmark::DoNotOptimize(kvs.HasKey("application_0"));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(open_storage)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

class Fixed_stats : public flashtally::Io_stats_provider_if {
public:
    explicit Fixed_stats(int applications)
    {
        for (int index = 0; index < applications; ++index) {
            zel::persistency::KVS_io_stat stat;
            stat.app_name = "application_" + std::to_string(index);
            stat.soft_limit = 1000;
            stat.hard_limit = 2000;
            stats_["key_" + std::to_string(index)] = stat;
        }
    }
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override { return stats_; }

private:
    std::map<std::string, zel::persistency::KVS_io_stat> stats_;
};

class Fixed_time : public flashtally::diagnostics::Time_wrapper_if {
public:
    std::time_t get_current_time() const override { return 1700000000; }
    std::chrono::seconds sleep(std::chrono::seconds) const override { return std::chrono::seconds(0); }
};

// A statistics request after the one-time initialisation: copy of the statistics plus one lookup per application.
void get_stats_after_initialisation(benchmark::State& state)
{
    Bench_directory directory;
    flashtally::diagnostics::Stats_annual_supervision supervision(
        std::make_shared<Fixed_stats>(static_cast<int>(state.range(0))),
        std::make_unique<Persistent_storage>(
            ara::per::KeyValueStorage(directory.path, budget_storage_name, ara::per::Open_mode::kRecover)),
        std::make_unique<Fixed_time>());
    supervision.get_stats();
    for (auto _ : state) {
        benchmark::DoNotOptimize(supervision.get_stats());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(get_stats_after_initialisation)->Arg(15)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // The booking messages would only measure the console.
    ara::log::InitLogging("FTBM", "flashtally benchmarks", ara::log::LogLevel::kOff, ara::log::LogMode::kConsole, "");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
