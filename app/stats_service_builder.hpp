#pragma once

#include "app/application_state_reporter_if.hpp"
#include "app/non_periodic_stats_if.hpp"
#include "app/periodic_stats_if.hpp"
#include "app/retry_policy_if.hpp"
#include "app/signal_handler_if.hpp"
#include "app/stats_service_elems_factory_if.hpp"
#include "app/stats_service_if.hpp"
#include "app/stats_skeleton_if.hpp"
#include "config/config_reader_if.hpp"
#include "config/periodic_logging_conf_if.hpp"
#include "diag/application_scid_converter_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "stats_client/io_stats_extraction_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <atomic>
#include <memory>

namespace flashtally {
namespace diagnostics {

// Decides from the configuration which elements the service gets and has the factory create them, in the order
// of their log messages. It owns none of the three collaborators.
class Stats_service_builder {
public:
    // Logged at Warn when the configuration names no own instance id, so no diagnostic service is offered.
    static constexpr const char* no_own_instance_id_warning =
        "Diagnostics interface will not be activated - own instance id is empty";

    Stats_service_builder(Config_reader_if& config, Signal_handler_if& signal_handler,
                          const Stats_service_elems_factory_if& factory);

    // Registers the stop signals on the way, so the loop it builds can be ended by them.
    std::unique_ptr<Stats_service_if> build(const std::atomic<bool>& stop) const;

    std::unique_ptr<Periodic_logging_conf_if> create_periodic_logging_conf() const;
    std::unique_ptr<Io_stats_extraction_if> create_io_stats_extraction(const std::atomic<bool>& stop) const;
    std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const Periodic_logging_conf_if& conf, const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const;
    std::unique_ptr<Retry_policy_if> create_retry_policy(const Periodic_logging_conf_if& conf,
                                                         const std::atomic<bool>& stop) const;
    std::unique_ptr<Stats_skeleton_if> create_stats_skeleton(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
        const std::shared_ptr<Application_scid_converter_if>& scid_converter) const;

private:
    Config_reader_if& config;
    Signal_handler_if& signal_handler;
    const Stats_service_elems_factory_if& factory;
};

}  // namespace diagnostics
}  // namespace flashtally
