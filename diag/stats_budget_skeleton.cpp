#include "diag/stats_budget_skeleton.hpp"

#include "platform/log/logging.hpp"

#include <algorithm>
#include <exception>
#include <vector>

namespace flashtally {
namespace diagnostics {

Stats_budget_skeleton::Stats_budget_skeleton(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                                             std::string const& instance_id)
    : DataIdentifier_EMMCBudgetExceedanceSkeleton(zel::com::runtime::Instance_id(instance_id),
                                                  tov::com::cpp_binding::Method_call_processing_mode::parallel),
      supervision(supervision)
{
}

zel::com::Future<void> Stats_budget_skeleton::Cancel(std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<void> promise;
    zel::com::Future<void> future = promise.get_future();
    promise.set_value();
    return future;
}

zel::com::Future<Stats_budget_skeleton::Interface::Read::Output> Stats_budget_skeleton::Read(
    std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<Interface::Read::Output> promise;
    zel::com::Future<Interface::Read::Output> future = promise.get_future();
    try {
        const std::vector<Stat_record> records = supervision->get_stats();
        const bool exceeded = std::any_of(records.begin(), records.end(), soft_budget_exceeded);
        ara::log::LogDebug() << "Budget exceeded:" << (exceeded ? "yes" : "no");
        Interface::Read::Output output;
        output.budget_exceeded = exceeded ? 1U : 0U;
        promise.set_value(output);
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Failed to provide budget due to exception:" << error.what();
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    } catch (...) {
        ara::log::LogWarn() << "Failed to provide budget due to unknown exception";
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    }
    return future;
}

}  // namespace diagnostics
}  // namespace flashtally
