#pragma once

#include "app/stats_service_elems_factory_if.hpp"

namespace flashtally {
namespace diagnostics {

// The product factory. It holds no data, so every instance creates the same elements.
class Stats_service_elems_factory : public Stats_service_elems_factory_if {
public:
    std::unique_ptr<Io_stats_extraction_if> create_io_stats_extraction(const std::string& pm_instance_id,
                                                                       const std::atomic<bool>& stop) const override;
    std::unique_ptr<Stats_annual_supervision_if> create_stats_annual_supervision(
        const std::shared_ptr<Io_stats_provider_if>& provider) const override;
    std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const override;
    std::unique_ptr<Periodic_stats_if> create_empty_periodic_stats() const override;
    std::unique_ptr<Non_periodic_stats_if> create_non_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const override;
    std::unique_ptr<Retry_policy_if> create_sleep_interrupt_policy(std::chrono::seconds step,
                                                                   const std::atomic<bool>& stop) const override;
    std::unique_ptr<Retry_policy_if> create_sleep_alive_supervised_interrupt_policy(
        std::chrono::minutes period, const std::atomic<bool>& stop) const override;
    std::unique_ptr<Retry_policy_if> create_sleep_alive_supervised_policy(std::chrono::minutes period) const override;
    std::unique_ptr<Application_scid_converter_if> create_application_scid_converter(
        const std::string& mapping_path) const override;
    std::unique_ptr<Stats_skeleton_if> create_stats_skeleton(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
        const std::shared_ptr<Application_scid_converter_if>& scid_converter,
        const std::string& own_instance_id) const override;
    std::unique_ptr<Stats_skeleton_if> create_empty_stats_skeleton() const override;
    std::unique_ptr<Periodic_logging_conf_if> create_periodic_logging_conf(
        const boost::optional<std::chrono::minutes>& log_period) const override;
    std::unique_ptr<Stats_logger_if> create_stats_logger() const override;
    std::unique_ptr<Application_state_reporter_if> create_application_state_reporter() const override;
};

}  // namespace diagnostics
}  // namespace flashtally
