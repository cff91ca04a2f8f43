#pragma once

#include "binding/core/application_error_exception.hpp"
#include "binding/core/incident_data.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/service_info.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// The incident events of one provided service, written through the port's logger.
// Data is built only when the incident's level is enabled.
class Skeleton_incidents {
public:
    using Fields_builder = std::function<tov::com::log::Json_text()>;

    explicit Skeleton_incidents(const Method_dispatcher& dispatcher);

    // Before a skeleton exists there is no port: written on the binding's logger.
    static void instantiation_error(const zel::com::runtime::Instance_id& instance_id, const std::exception& error);

    void skeleton_constructed() const;
    void offer_service() const;
    void stop_offer_service() const;

    void request_without_reply(std::uint16_t method_id, std::uint8_t error_code) const;
    void request_decoded(std::uint16_t method_id, std::uint16_t call_id,
                         const std::map<std::string, std::string>& arguments) const;
    void request_failed(std::uint16_t method_id, std::uint16_t call_id, const std::exception& error) const;
    void handler_threw(std::uint16_t method_id) const;

    // A reply without data (Cancel).
    void response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code) const;
    // A reply whose output fields output_fields() builds.
    void response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code,
                       const Fields_builder& output_fields) const;
    void error_response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code,
                             const Application_error_exception& error) const;

private:
    tov::com::log::Generic_logger& logger_;
    Service_info service_info_;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
