#pragma once

#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_impl_base.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/com/skeleton/reply_function.hpp"
#include "tools/flashtally_pm_sim/apps_file.hpp"
#include "tools/flashtally_pm_sim/pm_sim_options.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace flashtally {
namespace pm_sim {

// The statistics service on the running communication runtime. With --delay, each call is answered on a thread of a
// pool that grows when every thread is busy, so a delayed answer never holds up the runtime or another call; without
// it, on the thread that receives the call.
class Statistics_service_sim {
public:
    // Needs the runtime component alive for its whole life.
    Statistics_service_sim(const Pm_sim_options& options, Apps_source& apps);
    // Withdraws the offer and waits for the calls in progress.
    ~Statistics_service_sim();

    Statistics_service_sim(const Statistics_service_sim&) = delete;
    Statistics_service_sim& operator=(const Statistics_service_sim&) = delete;

    void start();
    void stop();

    std::uint64_t calls() const noexcept { return calls_.load(); }
    // True once --exit-after calls have been answered.
    bool finished() const noexcept { return finished_.load(); }

private:
    void handle_call(tov::com::cpp_binding::skeleton::Reply_function reply);

    Pm_sim_options options_;
    Apps_source& apps_;
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<bool> finished_{false};
    std::mutex unanswered_mutex_;
    std::vector<tov::com::cpp_binding::skeleton::Reply_function> unanswered_;
    tov::com::cpp_binding::skeleton::Pport port_;
    tov::com::cpp_binding::skeleton::Method_dispatcher dispatcher_;
    tov::com::cpp_binding::skeleton::Method_impl_base method_;
    bool started_{false};
};

}  // namespace pm_sim
}  // namespace flashtally
