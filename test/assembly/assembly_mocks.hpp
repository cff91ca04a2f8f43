#pragma once

#include "app/signal_handler_if.hpp"
#include "app/stats_service_elems_factory_if.hpp"
#include "config/config_reader_if.hpp"

#include "app/application_state_reporter_if.hpp"
#include "app/non_periodic_stats_if.hpp"
#include "app/periodic_stats_if.hpp"
#include "app/retry_policy_if.hpp"
#include "app/stats_skeleton_if.hpp"
#include "config/periodic_logging_conf_if.hpp"
#include "diag/application_scid_converter_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "stats_client/io_stats_extraction_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <gmock/gmock.h>

#include <boost/optional.hpp>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

// Let GoogleMock print optional values in its messages; found by argument-dependent lookup.
namespace boost {
template <typename Value>
void PrintTo(const optional<Value>& value, std::ostream* out)
{
    *out << (value ? ::testing::PrintToString(*value) : std::string("none"));
}

inline void PrintTo(const optional<std::chrono::minutes>& period, std::ostream* out)
{
    if (period) {
        *out << period->count() << " min";
    } else {
        *out << "none";
    }
}
}  // namespace boost

namespace flashtally {
namespace diagnostics {
namespace test {

class Mock_config_reader : public Config_reader_if {
public:
    MOCK_METHOD(boost::optional<std::chrono::minutes>, get_log_period, (), (const, override));
    MOCK_METHOD(std::string, get_pm_instance_id, (), (const, override));
    MOCK_METHOD(boost::optional<std::string>, get_own_instance_id, (), (const, override));
};

class Mock_signal_handler : public Signal_handler_if {
public:
    MOCK_METHOD(void, register_signals, (const std::initializer_list<const int>&), (const, override));
};

class Mock_stats_service_elems_factory : public Stats_service_elems_factory_if {
public:
    MOCK_METHOD(std::unique_ptr<Io_stats_extraction_if>, create_io_stats_extraction,
                (const std::string&, const std::atomic<bool>&), (const, override));
    MOCK_METHOD(std::unique_ptr<Stats_annual_supervision_if>, create_stats_annual_supervision,
                (const std::shared_ptr<Io_stats_provider_if>&), (const, override));
    MOCK_METHOD(std::unique_ptr<Periodic_stats_if>, create_periodic_stats,
                (const std::shared_ptr<Stats_annual_supervision_if>&, const std::shared_ptr<Stats_logger_if>&),
                (const, override));
    MOCK_METHOD(std::unique_ptr<Periodic_stats_if>, create_empty_periodic_stats, (), (const, override));
    MOCK_METHOD(std::unique_ptr<Non_periodic_stats_if>, create_non_periodic_stats,
                (const std::shared_ptr<Stats_annual_supervision_if>&, const std::shared_ptr<Stats_logger_if>&),
                (const, override));
    MOCK_METHOD(std::unique_ptr<Retry_policy_if>, create_sleep_interrupt_policy,
                (std::chrono::seconds, const std::atomic<bool>&), (const, override));
    MOCK_METHOD(std::unique_ptr<Retry_policy_if>, create_sleep_alive_supervised_interrupt_policy,
                (std::chrono::minutes, const std::atomic<bool>&), (const, override));
    MOCK_METHOD(std::unique_ptr<Retry_policy_if>, create_sleep_alive_supervised_policy, (std::chrono::minutes),
                (const, override));
    MOCK_METHOD(std::unique_ptr<Application_scid_converter_if>, create_application_scid_converter, (const std::string&),
                (const, override));
    MOCK_METHOD(std::unique_ptr<Stats_skeleton_if>, create_stats_skeleton,
                (const std::shared_ptr<Stats_annual_supervision_if>&, const std::shared_ptr<Stats_logger_if>&,
                 const std::shared_ptr<Application_scid_converter_if>&, const std::string&),
                (const, override));
    MOCK_METHOD(std::unique_ptr<Stats_skeleton_if>, create_empty_stats_skeleton, (), (const, override));
    MOCK_METHOD(std::unique_ptr<Periodic_logging_conf_if>, create_periodic_logging_conf,
                (const boost::optional<std::chrono::minutes>&), (const, override));
    MOCK_METHOD(std::unique_ptr<Stats_logger_if>, create_stats_logger, (), (const, override));
    MOCK_METHOD(std::unique_ptr<Application_state_reporter_if>, create_application_state_reporter, (),
                (const, override));
};

}  // namespace test
}  // namespace diagnostics
}  // namespace flashtally
