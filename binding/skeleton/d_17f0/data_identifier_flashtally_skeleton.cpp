#include "binding/skeleton/d_17f0/data_identifier_flashtally_skeleton.hpp"

#include "binding/core/invalid_argument_exception.hpp"
#include "binding/skeleton/method_impl.hpp"
#include "binding/skeleton/skeleton_incidents.hpp"

#include <utility>

namespace quon {
namespace services {
namespace diag {
namespace d_17f0 {
namespace skeleton {

namespace {

using String_map = std::map<std::string, std::string>;
using Skeleton_impl = tov::com::cpp_binding::skeleton::Skeleton_impl<DataIdentifier_FlashTally>;
using Cancel_impl =
    tov::com::cpp_binding::skeleton::Method_impl<DataIdentifier_FlashTally::Cancel, false, void(String_map const&)>;
using Read_impl =
    tov::com::cpp_binding::skeleton::Method_impl<DataIdentifier_FlashTally::Read, false,
                                                 DataIdentifier_FlashTally::Read::Output(String_map const&)>;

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

DataIdentifier_FlashTallySkeleton::DataIdentifier_FlashTallySkeleton(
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

DataIdentifier_FlashTallySkeleton::~DataIdentifier_FlashTallySkeleton()
{
    // Calls still running hold the method implementations destroyed below: let them end first.
    skeleton_impl->get_method_dispatcher().stop();
}

void DataIdentifier_FlashTallySkeleton::offer_service() { skeleton_impl->offer_service(); }

void DataIdentifier_FlashTallySkeleton::stop_offer_service() { skeleton_impl->stop_offer_service(); }

}  // namespace skeleton
}  // namespace d_17f0
}  // namespace diag
}  // namespace services
}  // namespace quon
