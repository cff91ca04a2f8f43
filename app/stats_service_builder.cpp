#include "app/stats_service_builder.hpp"

#include "app/fixed_paths.hpp"
#include "app/stats_service.hpp"

#include "platform/log/logging.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <csignal>
#include <string>
#include <system_error>

namespace flashtally {
namespace diagnostics {

Stats_service_builder::Stats_service_builder(Config_reader_if& config, Signal_handler_if& signal_handler,
                                             const Stats_service_elems_factory_if& factory)
    : config(config), signal_handler(signal_handler), factory(factory)
{
}

std::unique_ptr<Stats_service_if> Stats_service_builder::build(const std::atomic<bool>& stop) const
{
    // The creation order is the order of the start-up messages; keep it.
    const std::unique_ptr<Periodic_logging_conf_if> periodic_logging_conf = create_periodic_logging_conf();
    const std::shared_ptr<Io_stats_extraction_if> io_stats_extraction = create_io_stats_extraction(stop);
    const std::shared_ptr<Stats_logger_if> stats_logger = factory.create_stats_logger();
    // Created even when no diagnostic service will be offered, so a broken mapping file is reported at start-up.
    const std::shared_ptr<Application_scid_converter_if> scid_converter =
        factory.create_application_scid_converter(scid_mapping_file_path);
    const std::shared_ptr<Stats_annual_supervision_if> supervision =
        factory.create_stats_annual_supervision(io_stats_extraction);
    std::unique_ptr<Periodic_stats_if> periodic_stats =
        create_periodic_stats(*periodic_logging_conf, supervision, stats_logger);
    std::unique_ptr<Non_periodic_stats_if> non_periodic_stats =
        factory.create_non_periodic_stats(supervision, stats_logger);
    std::unique_ptr<Retry_policy_if> retry_policy = create_retry_policy(*periodic_logging_conf, stop);
    std::unique_ptr<Stats_skeleton_if> stats_skeleton =
        create_stats_skeleton(supervision, stats_logger, scid_converter);
    std::unique_ptr<Application_state_reporter_if> application_state_reporter =
        factory.create_application_state_reporter();

    return std::make_unique<Stats_service>(io_stats_extraction, std::move(periodic_stats),
                                           std::move(non_periodic_stats), std::move(retry_policy),
                                           std::move(stats_skeleton), std::move(application_state_reporter));
}

std::unique_ptr<Periodic_logging_conf_if> Stats_service_builder::create_periodic_logging_conf() const
{
    return factory.create_periodic_logging_conf(config.get_log_period());
}

std::unique_ptr<Io_stats_extraction_if> Stats_service_builder::create_io_stats_extraction(
    const std::atomic<bool>& stop) const
{
    return factory.create_io_stats_extraction(config.get_pm_instance_id(), stop);
}

std::unique_ptr<Periodic_stats_if> Stats_service_builder::create_periodic_stats(
    const Periodic_logging_conf_if& conf, const std::shared_ptr<Stats_annual_supervision_if>& supervision,
    const std::shared_ptr<Stats_logger_if>& logger) const
{
    if (conf.is_enabled()) {
        return factory.create_periodic_stats(supervision, logger);
    }
    return factory.create_empty_periodic_stats();
}

std::unique_ptr<Retry_policy_if> Stats_service_builder::create_retry_policy(const Periodic_logging_conf_if& conf,
                                                                            const std::atomic<bool>& stop) const
{
    // Also set when periodic logging is off, so the loop keeps its alive checkpoints.
    const std::chrono::minutes period = conf.get_period();
    try {
        signal_handler.register_signals({SIGTERM, SIGABRT, SIGINT});
        return factory.create_sleep_alive_supervised_interrupt_policy(period, stop);
    } catch (const std::system_error& error) {
        // Without the handlers the stop flag is never set, so a loop that waits for it would never end in order.
        ara::log::LogDebug() << "Signal handler could not be registered:" << error.what() << "caught";
        return factory.create_sleep_alive_supervised_policy(period);
    }
}

std::unique_ptr<Stats_skeleton_if> Stats_service_builder::create_stats_skeleton(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
    const std::shared_ptr<Application_scid_converter_if>& scid_converter) const
{
    const boost::optional<std::string> own_instance_id = config.get_own_instance_id();
    if (own_instance_id) {
        return factory.create_stats_skeleton(supervision, logger, scid_converter, *own_instance_id);
    }
    ara::log::LogWarn() << no_own_instance_id_warning;
    return factory.create_empty_stats_skeleton();
}

}  // namespace diagnostics
}  // namespace flashtally
