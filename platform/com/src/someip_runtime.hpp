#pragma once

#include "platform/com/runtime/runtime_if.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/runtime/thread_pool_factory.hpp"
#include "platform/com/src/remote_instance.hpp"
#include "platform/com/src/someip_engine.hpp"
#include "platform/com/src/someip_service_finder.hpp"

#include <memory>

namespace tov {
namespace com {
namespace someip {

// The runtime over SOME/IP: TCP for methods, SOME/IP-SD for discovery, one I/O thread and
// the method-processing pool.
class Someip_runtime final : public runtime::Runtime_if {
public:
    explicit Someip_runtime(const runtime::Someip_settings& settings);
    // Withdraws every offer, ends pending calls with 0xFF, then stops the pool and the thread.
    ~Someip_runtime() override;

    runtime::Service_finder_if& service_finder() override { return finder_; }
    runtime::Thread_pool_factory& thread_pool_factory() override { return *pools_; }

    void check_provided(const zel::com::runtime::Service_id& service_id,
                        const zel::com::runtime::Instance_id& instance_id) override;
    void start_offer(cpp_binding::skeleton::Pport& port) override;
    void stop_offer(cpp_binding::skeleton::Pport& port) override;
    runtime::Search_warning_settings search_warning_settings() const override;

private:
    std::unique_ptr<Someip_engine> engine_;
    std::shared_ptr<Engine_link> link_;
    std::unique_ptr<runtime::Thread_pool_factory> pools_;
    Someip_service_finder finder_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
