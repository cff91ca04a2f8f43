#pragma once

#include <boost/optional.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace flashtally {

class Io_stats_extraction_if;
class Io_stats_provider_if;

namespace diagnostics {

class Application_scid_converter_if;
class Application_state_reporter_if;
class Non_periodic_stats_if;
class Periodic_logging_conf_if;
class Periodic_stats_if;
class Retry_policy_if;
class Stats_annual_supervision_if;
class Stats_logger_if;
class Stats_skeleton_if;

// Creates every element of the service; each call returns a new element that the caller owns.
class Stats_service_elems_factory_if {
public:
    virtual ~Stats_service_elems_factory_if() = default;

    virtual std::unique_ptr<Io_stats_extraction_if> create_io_stats_extraction(const std::string& pm_instance_id,
                                                                               const std::atomic<bool>& stop) const = 0;
    virtual std::unique_ptr<Stats_annual_supervision_if> create_stats_annual_supervision(
        const std::shared_ptr<Io_stats_provider_if>& provider) const = 0;
    virtual std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const = 0;
    virtual std::unique_ptr<Periodic_stats_if> create_empty_periodic_stats() const = 0;
    virtual std::unique_ptr<Non_periodic_stats_if> create_non_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const = 0;
    // One interruptible step of the given length, no alive checkpoints.
    virtual std::unique_ptr<Retry_policy_if> create_sleep_interrupt_policy(std::chrono::seconds step,
                                                                           const std::atomic<bool>& stop) const = 0;
    // One 60-second step with an alive checkpoint per minute of the period, ended by the stop flag.
    virtual std::unique_ptr<Retry_policy_if> create_sleep_alive_supervised_interrupt_policy(
        std::chrono::minutes period, const std::atomic<bool>& stop) const = 0;
    // As above, but never ends the loop.
    virtual std::unique_ptr<Retry_policy_if> create_sleep_alive_supervised_policy(
        std::chrono::minutes period) const = 0;
    virtual std::unique_ptr<Application_scid_converter_if> create_application_scid_converter(
        const std::string& mapping_path) const = 0;
    virtual std::unique_ptr<Stats_skeleton_if> create_stats_skeleton(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
        const std::shared_ptr<Application_scid_converter_if>& scid_converter,
        const std::string& own_instance_id) const = 0;
    virtual std::unique_ptr<Stats_skeleton_if> create_empty_stats_skeleton() const = 0;
    virtual std::unique_ptr<Periodic_logging_conf_if> create_periodic_logging_conf(
        const boost::optional<std::chrono::minutes>& log_period) const = 0;
    virtual std::unique_ptr<Stats_logger_if> create_stats_logger() const = 0;
    virtual std::unique_ptr<Application_state_reporter_if> create_application_state_reporter() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
