#include "diag/stats_adaptive_skeleton.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "platform/log/logging.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace flashtally {
namespace diagnostics {

namespace {

void append_value(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    tov::com::someip::serialization::write_integer(value, out,
                                                   tov::com::someip::serialization::payload_serialization_properties);
}

}  // namespace

Stats_adaptive_skeleton::Stats_adaptive_skeleton(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                                                 std::shared_ptr<Stats_logger_if> const& logger,
                                                 std::shared_ptr<Application_scid_converter_if> const& scid_converter,
                                                 std::string const& instance_id)
    : DataIdentifier_FlashTallySkeleton(zel::com::runtime::Instance_id(instance_id),
                                        tov::com::cpp_binding::Method_call_processing_mode::parallel),
      supervision(supervision),
      logger(logger),
      scid_converter(scid_converter)
{
}

zel::com::Future<void> Stats_adaptive_skeleton::Cancel(std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<void> promise;
    zel::com::Future<void> future = promise.get_future();
    promise.set_value();
    return future;
}

zel::com::Future<Stats_adaptive_skeleton::Interface::Read::Output> Stats_adaptive_skeleton::Read(
    std::map<std::string, std::string> const& /*arguments*/)
{
    zel::com::Promise<Interface::Read::Output> promise;
    zel::com::Future<Interface::Read::Output> future = promise.get_future();
    try {
        const std::vector<Stat_record> records = supervision->get_stats();
        logger->debug_log_stats(records);
        const auto count = static_cast<std::uint8_t>(std::min(records.size(), max_report_entries));
        std::vector<std::uint8_t> entries;
        serialize(entries, records);
        Interface::Read::Output output;
        output.entry_count = {count};
        output.entries = std::move(entries);
        promise.set_value(std::move(output));
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Failed to provide statistics due to exception:" << error.what();
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    } catch (...) {
        ara::log::LogWarn() << "Failed to provide statistics due to unknown exception";
        promise.set_exception(
            std::make_exception_ptr(Interface::UDSServiceFailed(tov::dm::types::service_not_supported)));
    }
    return future;
}

void Stats_adaptive_skeleton::serialize(std::vector<std::uint8_t>& out, std::vector<Stat_record> const& records) const
{
    // Once for all entries: growing by one entry at a time would move the bytes again for each.
    out.reserve(out.size() + std::min<std::size_t>(records.size(), max_report_entries) * entry_size);
    std::size_t written = 0;
    for (const Stat_record& record : records) {
        if (written < max_report_entries) {
            append_value(out, scid_converter->get_scid(record.app_name));
            append_value(out, record.acc_limits.soft_limit);
            append_value(out, record.total_write);
            append_value(out, record.session_write);
            ++written;
        } else {
            ara::log::LogWarn() << "Max stats report size =" << static_cast<std::uint8_t>(max_report_entries)
                                << "reached - entry for application" << record.app_name << "discarded";
        }
    }
}

}  // namespace diagnostics
}  // namespace flashtally
