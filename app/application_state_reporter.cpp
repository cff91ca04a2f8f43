#include "app/application_state_reporter.hpp"

#include "platform/log/logging.hpp"

#include <cstdint>

namespace flashtally {
namespace diagnostics {

void Application_state_reporter::report_running() { report_app_state(ara::exec::ApplicationState::kRunning); }

void Application_state_reporter::report_terminating() { report_app_state(ara::exec::ApplicationState::kTerminating); }

void Application_state_reporter::report_app_state(ara::exec::ApplicationState state)
{
    const std::uint8_t result = application_client_.ReportApplicationState(state);
    const auto state_value = static_cast<std::uint8_t>(state);
    if (result == 0U) {
        ara::log::LogDebug() << "Application state:" << state_value << "reported with success";
    } else {
        ara::log::LogWarn() << "Application state:" << state_value << "reported with failure";
    }
}

}  // namespace diagnostics
}  // namespace flashtally
