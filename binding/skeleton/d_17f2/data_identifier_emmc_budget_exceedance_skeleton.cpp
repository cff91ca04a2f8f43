#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance_skeleton.hpp"

#include "binding/core/invalid_argument_exception.hpp"
#include "binding/skeleton/method_impl.hpp"
#include "binding/skeleton/skeleton_incidents.hpp"

#include <utility>

namespace quon {
namespace services {
namespace diag {
namespace d_17f2 {
namespace skeleton {

namespace {

using String_map = std::map<std::string, std::string>;
using Skeleton_impl = tov::com::cpp_binding::skeleton::Skeleton_impl<DataIdentifier_EMMCBudgetExceedance>;
using Cancel_impl = tov::com::cpp_binding::skeleton::Method_impl<DataIdentifier_EMMCBudgetExceedance::Cancel, false,
                                                                 void(String_map const&)>;
using Read_impl =
    tov::com::cpp_binding::skeleton::Method_impl<DataIdentifier_EMMCBudgetExceedance::Read, false,
                                                 DataIdentifier_EMMCBudgetExceedance::Read::Output(String_map const&)>;

std::unique_ptr<Skeleton_impl> create_skeleton_impl(const zel::com::runtime::Instance_id& instance_id,
                                                    tov::com::cpp_binding::Method_call_processing_mode mode)
{
    try {
        return std::make_unique<Skeleton_impl>(instance_id, mode);
    } catch (const tov::com::Invalid_argument_exception& error) {
        tov::com::cpp_binding::skeleton::Skeleton_incidents::instantiation_error(instance_id, error);
        throw;
    }
}

}  // namespace

DataIdentifier_EMMCBudgetExceedanceSkeleton::DataIdentifier_EMMCBudgetExceedanceSkeleton(
    zel::com::runtime::Instance_id instance_id, tov::com::cpp_binding::Method_call_processing_mode mode)
    : skeleton_impl(create_skeleton_impl(instance_id, mode)),
      cancel_method(std::make_unique<Cancel_impl>(skeleton_impl->get_method_dispatcher(),
                                                  [this](String_map const& arguments) {
                                                      const String_map copy = arguments;
                                                      return Cancel(copy);
                                                  })),
      read_method(
          std::make_unique<Read_impl>(skeleton_impl->get_method_dispatcher(), [this](String_map const& arguments) {
              const String_map copy = arguments;
              return Read(copy);
          }))
{
}

DataIdentifier_EMMCBudgetExceedanceSkeleton::~DataIdentifier_EMMCBudgetExceedanceSkeleton()
{
    // Calls still running hold the method implementations destroyed below: let them end first.
    skeleton_impl->get_method_dispatcher().stop();
}

void DataIdentifier_EMMCBudgetExceedanceSkeleton::offer_service() { skeleton_impl->offer_service(); }

void DataIdentifier_EMMCBudgetExceedanceSkeleton::stop_offer_service() { skeleton_impl->stop_offer_service(); }

}  // namespace skeleton
}  // namespace d_17f2
}  // namespace diag
}  // namespace services
}  // namespace quon
