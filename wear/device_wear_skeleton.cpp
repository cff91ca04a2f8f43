#include "wear/device_wear_skeleton.hpp"

#include "platform/log/logging.hpp"

#include <exception>
#include <utility>

namespace flashtally {
namespace diagnostics {

Device_wear_skeleton::Interface::Read::Output device_wear_record(const Device_wear& wear)
{
    using Did = quon::services::diag::d_17f4::Device_wear_did;
    Device_wear_skeleton::Interface::Read::Output record;
    record.life_time_estimate_a = wear.life_time_estimate_a.value_or(Did::unknown_byte);
    record.life_time_estimate_b = wear.life_time_estimate_b.value_or(Did::unknown_byte);
    record.pre_eol_info = wear.pre_eol_info.value_or(Did::unknown_byte);
    record.file_system_lifetime_written_kib = wear.file_system_lifetime_written_kib.value_or(Did::unknown_kib);
    record.device_written_since_boot_kib = wear.device_written_since_boot_kib.value_or(Did::unknown_kib);
    return record;
}

Device_wear_skeleton::Device_wear_skeleton(std::shared_ptr<const Device_wear_source_if> source,
                                           std::string const& instance_id)
    : DataIdentifier_EMMCDeviceWearSkeleton(zel::com::runtime::Instance_id(instance_id),
                                            tov::com::cpp_binding::Method_call_processing_mode::parallel),
      source(std::move(source))
{
}

zel::com::Future<void> Device_wear_skeleton::Cancel(std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<void> promise;
    zel::com::Future<void> future = promise.get_future();
    promise.set_value();
    return future;
}

zel::com::Future<Device_wear_skeleton::Interface::Read::Output> Device_wear_skeleton::Read(
    std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<Interface::Read::Output> promise;
    zel::com::Future<Interface::Read::Output> future = promise.get_future();
    try {
        promise.set_value(device_wear_record(source->read()));
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Failed to provide device wear due to exception:" << error.what();
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    } catch (...) {
        ara::log::LogWarn() << "Failed to provide device wear due to unknown exception";
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    }
    return future;
}

}  // namespace diagnostics
}  // namespace flashtally
