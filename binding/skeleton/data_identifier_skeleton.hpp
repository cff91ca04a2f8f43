#pragma once

#include "binding/core/future.hpp"
#include "binding/core/invalid_argument_exception.hpp"
#include "binding/skeleton/method.hpp"
#include "binding/skeleton/method_impl.hpp"
#include "binding/skeleton/skeleton.hpp"
#include "binding/skeleton/skeleton_impl.hpp"
#include "binding/skeleton/skeleton_incidents.hpp"
#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/runtime/instance_id.hpp"

#include <map>
#include <memory>
#include <string>

namespace quon {
namespace services {
namespace diag {

// Base of the service of a data identifier's Interface (a Data_identifier_interface): Cancel (method 0) and Read
// (method 1) arrive on the runtime's threads between offer_service() and stop_offer_service().
template <typename Interface>
class Data_identifier_skeleton : public ara::com::internal::skeleton::Skeleton<Interface> {
public:
    // Not offered yet. Throws tov::com::Invalid_argument_exception for an instance the
    // runtime cannot provide, after the "Service_instantiation_error" incident.
    Data_identifier_skeleton(zel::com::runtime::Instance_id instance_id,
                             tov::com::cpp_binding::Method_call_processing_mode mode)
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

    // Ends the calls (see end_calls) before the method implementations go.
    ~Data_identifier_skeleton() override { end_calls(); }

    Data_identifier_skeleton(const Data_identifier_skeleton&) = delete;
    Data_identifier_skeleton& operator=(const Data_identifier_skeleton&) = delete;

    virtual zel::com::Future<void> Cancel(std::map<std::string, std::string> const& arguments) = 0;
    virtual zel::com::Future<typename Interface::Read::Output> Read(
        std::map<std::string, std::string> const& arguments) = 0;

    void offer_service() { skeleton_impl->offer_service(); }
    void stop_offer_service() { skeleton_impl->stop_offer_service(); }

protected:
    // Withdraws an offer that still stands (the owner usually has, with stop_offer_service()) and waits for the
    // calls still running; none starts afterwards. A base's destructor runs only once the derived class's members
    // are gone, so a derived class whose calls use its own members calls this first in its destructor.
    void end_calls() noexcept
    {
        try {
            if (skeleton_impl->get_port().is_offered()) {
                skeleton_impl->stop_offer_service();
            } else {
                skeleton_impl->get_method_dispatcher().stop();
            }
        } catch (...) {
            // The runtime may be gone already; then no call arrives any more.
        }
    }

private:
    using String_map = std::map<std::string, std::string>;
    using Skeleton_impl = tov::com::cpp_binding::skeleton::Skeleton_impl<Interface>;
    using Cancel_impl =
        tov::com::cpp_binding::skeleton::Method_impl<typename Interface::Cancel, false, void(String_map const&)>;
    using Read_impl = tov::com::cpp_binding::skeleton::Method_impl<typename Interface::Read, false,
                                                                   typename Interface::Read::Output(String_map const&)>;

    static std::unique_ptr<Skeleton_impl> create_skeleton_impl(const zel::com::runtime::Instance_id& instance_id,
                                                               tov::com::cpp_binding::Method_call_processing_mode mode)
    {
        try {
            return std::make_unique<Skeleton_impl>(instance_id, mode);
        } catch (const tov::com::Invalid_argument_exception& error) {
            tov::com::cpp_binding::skeleton::Skeleton_incidents::instantiation_error(instance_id, error);
            throw;
        }
    }

    std::unique_ptr<tov::com::cpp_binding::skeleton::Skeleton_impl<Interface>> skeleton_impl;
    ara::com::internal::skeleton::Method<typename Interface::Cancel> cancel_method;
    ara::com::internal::skeleton::Method<typename Interface::Read> read_method;
};

}  // namespace diag
}  // namespace services
}  // namespace quon
