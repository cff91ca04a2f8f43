#pragma once

#include "binding/core/future.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/method.hpp"
#include "binding/skeleton/skeleton.hpp"
#include "binding/skeleton/skeleton_impl.hpp"
#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/runtime/instance_id.hpp"

#include <map>
#include <memory>
#include <string>

namespace quon {
namespace services {
namespace diag {
namespace d_17f2 {
namespace skeleton {

// Base of the DID 0x17F2 service: Cancel (method 0) and Read (method 1) arrive
// on the runtime's threads between offer_service() and stop_offer_service().
class DataIdentifier_EMMCBudgetExceedanceSkeleton
    : public ara::com::internal::skeleton::Skeleton<DataIdentifier_EMMCBudgetExceedance> {
public:
    // Not offered yet. Throws tov::com::Invalid_argument_exception for an instance the
    // runtime cannot provide, after the "Service_instantiation_error" incident.
    DataIdentifier_EMMCBudgetExceedanceSkeleton(zel::com::runtime::Instance_id instance_id,
                                                tov::com::cpp_binding::Method_call_processing_mode mode);
    // Does not withdraw the offer (the owner calls stop_offer_service() first), but waits for running calls.
    ~DataIdentifier_EMMCBudgetExceedanceSkeleton() override;

    DataIdentifier_EMMCBudgetExceedanceSkeleton(const DataIdentifier_EMMCBudgetExceedanceSkeleton&) = delete;
    DataIdentifier_EMMCBudgetExceedanceSkeleton& operator=(const DataIdentifier_EMMCBudgetExceedanceSkeleton&) = delete;

    virtual zel::com::Future<void> Cancel(std::map<std::string, std::string> const& arguments) = 0;
    virtual zel::com::Future<DataIdentifier_EMMCBudgetExceedance::Read::Output> Read(
        std::map<std::string, std::string> const& arguments) = 0;

    void offer_service();
    void stop_offer_service();

private:
    std::unique_ptr<tov::com::cpp_binding::skeleton::Skeleton_impl<DataIdentifier_EMMCBudgetExceedance>> skeleton_impl;
    ara::com::internal::skeleton::Method<DataIdentifier_EMMCBudgetExceedance::Cancel> cancel_method;
    ara::com::internal::skeleton::Method<DataIdentifier_EMMCBudgetExceedance::Read> read_method;
};

}  // namespace skeleton
}  // namespace d_17f2
}  // namespace diag
}  // namespace services
}  // namespace quon
