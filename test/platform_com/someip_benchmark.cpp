// Round trip and throughput of echo calls between two runtimes over loopback TCP.
//   flashtally-someip-benchmark [Google Benchmark options]
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"
#include "test/support/free_port.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using flashtally::test::Call_recorder;

struct Loopback_pair {
    Loopback_pair()
    {
        const std::uint16_t sd_port = flashtally::testing::free_port();
        auto server_settings = flashtally::test::test_settings("127.26.0.1", sd_port);
        server_settings.pool_size = 4;
        server_settings.request_timeout = 10s;
        component = std::make_unique<tov::com::runtime::Component_singleton>(
            tov::com::runtime::make_someip_runtime(server_settings));
        service = std::make_unique<flashtally::test::Test_echo_service>();
        service->offer();
        auto client_settings = flashtally::test::test_settings("127.26.0.2", sd_port);
        client_settings.request_timeout = 10s;
        client = tov::com::runtime::make_someip_runtime(client_settings);
        const auto handle = flashtally::test::wait_for_echo(*client, 5s);
        if (!handle) {
            throw std::runtime_error("benchmark service not found");
        }
        port = std::make_unique<tov::com::cpp_binding::proxy::Rport>(
            *handle, tov::com::connector::Service_interface_description{});
    }

    ~Loopback_pair()
    {
        port.reset();
        client.reset();
        service.reset();
        component.reset();
    }

    std::unique_ptr<tov::com::runtime::Component_singleton> component;
    std::unique_ptr<flashtally::test::Test_echo_service> service;
    std::shared_ptr<tov::com::runtime::Runtime_if> client;
    std::unique_ptr<tov::com::cpp_binding::proxy::Rport> port;
};

Loopback_pair* pair = nullptr;

void round_trip(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Call_recorder recorder;
        pair->port->send(flashtally::test::method_echo, std::make_shared<std::vector<std::uint8_t>>(size, 0x5A),
                         recorder.handler());
        const auto outcome = recorder.wait(10s);
        if (!outcome || outcome->code != 0 || outcome->payload.size() != size) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(round_trip)->Arg(16)->Arg(1024)->Arg(60000)->UseRealTime();

// Keeps a window of calls in flight.
void throughput(benchmark::State& state)
{
    const auto window = static_cast<std::size_t>(state.range(0));
    std::mutex mutex;
    std::condition_variable done;
    std::size_t in_flight = 0;
    std::size_t failed = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return in_flight < window; });
        ++in_flight;
        lock.unlock();
        pair->port->send(flashtally::test::method_echo, std::make_shared<std::vector<std::uint8_t>>(64, 0x5A),
                         [&](std::uint8_t code, zel::com::runtime::Serialized_payload) {
                             std::lock_guard<std::mutex> guard(mutex);
                             --in_flight;
                             failed += code != 0 ? 1U : 0U;
                             done.notify_all();
                         });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return in_flight == 0; });
    if (failed != 0U) {
        state.SkipWithError("calls failed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(throughput)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        Loopback_pair loopback;
        pair = &loopback;
        benchmark::RunSpecifiedBenchmarks();
        pair = nullptr;
    } catch (const std::exception& error) {
        std::cerr << "someip benchmark: " << error.what() << std::endl;
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
