#pragma once

#include "binding/core/invalid_argument_exception.hpp"
#include "binding/skeleton/method_processor_choice.hpp"
#include "binding/skeleton/skeleton_incidents.hpp"
#include "platform/com/interface.hpp"
#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/service_interface_description.hpp"
#include "platform/com/skeleton/field_handler.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/pport.hpp"

#include <memory>
#include <stdexcept>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// The binding part of one provided service: its port, the offer conditions of
// its fields and the dispatcher that hands incoming calls to the processor of
// the chosen mode.
template <typename Service_interface>
class Skeleton_impl : public zel::com::Interface {
public:
    // Throws tov::com::Invalid_argument_exception when the runtime cannot provide the instance.
    Skeleton_impl(const zel::com::runtime::Instance_id& instance_id, Method_call_processing_mode mode)
        : port(create_port(instance_id)),
          method_dispatcher(std::make_shared<Method_dispatcher>(port, create_method_processor(mode))),
          incidents(*method_dispatcher)
    {
        incidents.skeleton_constructed();
    }

    Skeleton_impl(const Skeleton_impl&) = delete;
    Skeleton_impl& operator=(const Skeleton_impl&) = delete;

    // From the port's start on, calls arrive on the processor's threads.
    void offer_service()
    {
        incidents.offer_service();
        field_handler.run_offer_cond_checks();
        method_dispatcher->start();
        port.start_offer();
    }

    // Refuses new calls, then waits for the running ones (unless called from one of them).
    void stop_offer_service()
    {
        incidents.stop_offer_service();
        port.stop_offer();
        method_dispatcher->stop();
    }

    Pport& get_port() noexcept { return port; }
    Field_handler& get_field_handler() noexcept { return field_handler; }
    Method_dispatcher& get_method_dispatcher() const noexcept { return *method_dispatcher; }

private:
    static Pport create_port(const zel::com::runtime::Instance_id& instance_id)
    {
        try {
            return Pport(zel::com::runtime::Service_id(Service_interface::service_id), instance_id,
                         connector::Service_interface_description{Service_interface::interface_description});
        } catch (const std::invalid_argument& error) {
            throw tov::com::Invalid_argument_exception(error.what());
        }
    }

    Pport port;
    Field_handler field_handler;
    std::shared_ptr<Method_dispatcher> method_dispatcher;
    Skeleton_incidents incidents;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
