#include "app/stats_service_elems_factory.hpp"

#include "app/application_state_reporter.hpp"
#include "app/empty_periodic_stats.hpp"
#include "app/empty_stats_skeleton.hpp"
#include "config/file_reader.hpp"
#include "config/periodic_logging_conf.hpp"
#include "diag/application_scid_converter.hpp"
#include "diag/stats_skeletons_wrapper.hpp"
#include "reporting/alive_supervision.hpp"
#include "reporting/interrupt_policy.hpp"
#include "reporting/no_interrupt_policy.hpp"
#include "reporting/non_periodic_stats.hpp"
#include "reporting/periodic_stats.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/sleep_interrupt_policy.hpp"
#include "reporting/stats_logger.hpp"
#include "reporting/supervision_policy.hpp"
#include "reporting/time_wrapper.hpp"
#include "stats_client/io_stats_extraction.hpp"
#include "supervision/persistent_storage.hpp"
#include "supervision/stats_annual_supervision.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<Io_stats_extraction_if> Stats_service_elems_factory::create_io_stats_extraction(
    const std::string& pm_instance_id, const std::atomic<bool>& stop) const
{
    return std::make_unique<Io_stats_extraction>(pm_instance_id, stop);
}

std::unique_ptr<Stats_annual_supervision_if> Stats_service_elems_factory::create_stats_annual_supervision(
    const std::shared_ptr<Io_stats_provider_if>& provider) const
{
    std::unique_ptr<Persistent_storage_if> storage = std::make_unique<Persistent_storage>();
    std::unique_ptr<Time_wrapper_if> time_source = std::make_unique<Time_wrapper>();
    return std::make_unique<Stats_annual_supervision>(provider, std::move(storage), std::move(time_source));
}

std::unique_ptr<Periodic_stats_if> Stats_service_elems_factory::create_periodic_stats(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision,
    const std::shared_ptr<Stats_logger_if>& logger) const
{
    return std::make_unique<Periodic_stats>(supervision, logger);
}

std::unique_ptr<Periodic_stats_if> Stats_service_elems_factory::create_empty_periodic_stats() const
{
    return std::make_unique<Empty_periodic_stats>();
}

std::unique_ptr<Non_periodic_stats_if> Stats_service_elems_factory::create_non_periodic_stats(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision,
    const std::shared_ptr<Stats_logger_if>& logger) const
{
    return std::make_unique<Non_periodic_stats>(supervision, logger);
}

std::unique_ptr<Retry_policy_if> Stats_service_elems_factory::create_sleep_interrupt_policy(
    std::chrono::seconds step, const std::atomic<bool>& stop) const
{
    return diagnostics::create_sleep_interrupt_policy(step, stop);
}

std::unique_ptr<Retry_policy_if> Stats_service_elems_factory::create_sleep_alive_supervised_interrupt_policy(
    std::chrono::minutes period, const std::atomic<bool>& stop) const
{
    // One 60-second step per minute: the checkpoint is reported once a minute whatever the period.
    return std::make_unique<Retry_policy<Interrupt_policy, Supervision_policy>>(
        Interrupt_policy(stop), Supervision_policy(std::make_unique<Alive_supervision>()), period.count(),
        std::make_unique<Time_wrapper>());
}

std::unique_ptr<Retry_policy_if> Stats_service_elems_factory::create_sleep_alive_supervised_policy(
    std::chrono::minutes period) const
{
    return std::make_unique<Retry_policy<No_interrupt_policy, Supervision_policy>>(
        No_interrupt_policy(), Supervision_policy(std::make_unique<Alive_supervision>()), period.count(),
        std::make_unique<Time_wrapper>());
}

std::unique_ptr<Application_scid_converter_if> Stats_service_elems_factory::create_application_scid_converter(
    const std::string& mapping_path) const
{
    return std::make_unique<Application_scid_converter>(mapping_path, std::make_unique<File_reader>());
}

std::unique_ptr<Stats_skeleton_if> Stats_service_elems_factory::create_stats_skeleton(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
    const std::shared_ptr<Application_scid_converter_if>& scid_converter, const std::string& own_instance_id) const
{
    return std::make_unique<Stats_skeletons_wrapper>(supervision, logger, scid_converter, own_instance_id);
}

std::unique_ptr<Stats_skeleton_if> Stats_service_elems_factory::create_empty_stats_skeleton() const
{
    return std::make_unique<Empty_stats_skeleton>();
}

std::unique_ptr<Periodic_logging_conf_if> Stats_service_elems_factory::create_periodic_logging_conf(
    const boost::optional<std::chrono::minutes>& log_period) const
{
    return std::make_unique<Periodic_logging_conf>(log_period);
}

std::unique_ptr<Stats_logger_if> Stats_service_elems_factory::create_stats_logger() const
{
    return std::make_unique<Stats_logger>();
}

std::unique_ptr<Application_state_reporter_if> Stats_service_elems_factory::create_application_state_reporter() const
{
    return std::make_unique<Application_state_reporter>();
}

}  // namespace diagnostics
}  // namespace flashtally
