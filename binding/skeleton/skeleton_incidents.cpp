#include "binding/skeleton/skeleton_incidents.hpp"

#include "binding/core/incident_data.hpp"
#include "binding/core/incident_writers.hpp"
#include "platform/com/com_logger.hpp"

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

namespace log = tov::com::log;

namespace {
// Flag bytes of the construction incident; this binding always reports 1 and 1.
constexpr std::uint8_t struct4bytes = 1;
constexpr std::uint8_t utf8simple = 1;
}  // namespace

Skeleton_incidents::Skeleton_incidents(const Method_dispatcher& dispatcher)
    : logger_(dispatcher.logger()),
      service_info_{dispatcher.port().service_id().to_string(), dispatcher.port().instance_id().to_string()}
{
}

void Skeleton_incidents::instantiation_error(const zel::com::runtime::Instance_id& instance_id,
                                             const std::exception& error)
{
    log::write_service_instantiation_error(ara::com::logger(), instance_id.to_string(), error);
}

void Skeleton_incidents::skeleton_constructed() const
{
    log::write_service_skeleton_constructed(logger_, service_info_, struct4bytes, utf8simple);
}

void Skeleton_incidents::offer_service() const { log::write_offer_service(logger_, service_info_); }

void Skeleton_incidents::stop_offer_service() const { log::write_stop_offer_service(logger_, service_info_); }

void Skeleton_incidents::request_without_reply(std::uint16_t method_id, std::uint8_t error_code) const
{
    log::write_method_call_request_err(logger_, service_info_, method_id, error_code);
}

void Skeleton_incidents::request_decoded(std::uint16_t method_id, std::uint16_t call_id,
                                         const std::map<std::string, std::string>& arguments) const
{
    log::write_method_call_request_process(logger_, service_info_, method_id, call_id,
                                           [&arguments] { return log::arguments_data(arguments); });
}

void Skeleton_incidents::request_failed(std::uint16_t method_id, std::uint16_t call_id,
                                        const std::exception& error) const
{
    log::write_method_call_request_process(logger_, service_info_, method_id, call_id,
                                           [&error] { return log::text_data(log::what_text(error)); });
}

void Skeleton_incidents::handler_threw(std::uint16_t method_id) const
{
    log::write_method_call_request_exception(logger_, service_info_, method_id);
}

void Skeleton_incidents::response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code) const
{
    log::write_method_call_response_tx(logger_, service_info_, method_id, call_id, code, log::Incident_data_builder());
}

void Skeleton_incidents::response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code,
                                       const Fields_builder& output_fields) const
{
    log::write_method_call_response_tx(logger_, service_info_, method_id, call_id, code,
                                       [&output_fields] { return log::generated_type_data(output_fields()); });
}

void Skeleton_incidents::error_response_sent(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t code,
                                             const Application_error_exception& error) const
{
    log::write_method_call_response_tx(logger_, service_info_, method_id, call_id, code,
                                       [&error] { return log::exception_data(error); });
}

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
