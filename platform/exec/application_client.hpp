#pragma once

#include "platform/exec/application_state.hpp"

#include <cstdint>
#include <string>

namespace ara {
namespace exec {

// Reports the application's state to the service manager over the systemd
// notify protocol: Running as READY=1, Terminating as STOPPING=1.
class ApplicationClient {
public:
    // Result codes of ReportApplicationState.
    static constexpr std::uint8_t kSuccess = 0;
    static constexpr std::uint8_t kFailed = 1;

    ApplicationClient() = default;
    ApplicationClient(const ApplicationClient&) = delete;
    ApplicationClient& operator=(const ApplicationClient&) = delete;

    // kSuccess when the notification was sent, or when the process runs
    // without a service manager (no NOTIFY_SOCKET); kFailed when sending
    // failed or the state is not one of the known ones.
    std::uint8_t ReportApplicationState(ApplicationState state) const noexcept;

    // A line for people about what the application is doing (STATUS=, shown by systemctl status). Line breaks
    // become spaces. Same result codes.
    std::uint8_t ReportStatus(const std::string& text) const noexcept;
};

}  // namespace exec
}  // namespace ara
