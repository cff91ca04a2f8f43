#include "tools/flashtally_budget/budget_now.hpp"

#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "diag_client/client_settings.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "supervision/stats_annual_supervision.hpp"

#include <exception>
#include <future>
#include <thread>

namespace flashtally {
namespace budget_tool {

namespace {

constexpr std::chrono::milliseconds search_interval{20};

}  // namespace

Annual_budgets ask_annual_budgets(const std::string& instance_id, const std::string& manifest_path,
                                  std::chrono::milliseconds timeout)
{
    using zel::persistency::proxy::statisticsProxy;
    Annual_budgets budgets;
    try {
        const auto settings = diag_client::client_someip_settings(manifest_path, "", 0);
        tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto handles = statisticsProxy::FindService(zel::com::runtime::Instance_id(instance_id));
        while (handles.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(search_interval);
            handles = statisticsProxy::FindService(zel::com::runtime::Instance_id(instance_id));
        }
        if (handles.empty()) {
            budgets.problem = "statistics service instance " + instance_id + " not found within " +
                              std::to_string(timeout.count()) + " ms";
            return budgets;
        }
        statisticsProxy proxy(handles.front());
        auto reply = proxy.get_KVS_statistics();
        // The runtime ends a call without answer after its request timeout; the margin covers the hand-over.
        if (reply.wait_for(settings.request_timeout + std::chrono::seconds(1)) != std::future_status::ready) {
            budgets.problem = "statistics service instance " + instance_id + " did not answer";
            return budgets;
        }
        for (const auto& entry : reply.get().kvs_stats) {
            // Keyed by the application's name, as the daemon books it.
            budgets.by_application.emplace(entry.second.app_name,
                                           diagnostics::Limits{entry.second.soft_limit, entry.second.hard_limit});
            budgets.total_writes.emplace(entry.second.app_name, entry.second.total_write);
        }
        budgets.answered = true;
    } catch (const std::exception& error) {
        budgets.problem = std::string("statistics service: ") + error.what();
    }
    return budgets;
}

In_force in_force_now(const boost::optional<diagnostics::Persistent_storage_if::Entry>& stored, std::int64_t now,
                      const boost::optional<diagnostics::Limits>& year_limits)
{
    const auto booking =
        diagnostics::Stats_annual_supervision::book(stored, now, year_limits.value_or(diagnostics::Limits{}));
    In_force in_force;
    in_force.years_in_use = booking.in_force.years_in_use;
    if (year_limits) {
        in_force.acc_limits = booking.in_force.acc_limits;
    }
    return in_force;
}

}  // namespace budget_tool
}  // namespace flashtally
