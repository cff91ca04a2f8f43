#include "platform/exec/application_client.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>

namespace ara {
namespace exec {

std::uint8_t ApplicationClient::ReportApplicationState(ApplicationState state) const noexcept
{
    const char* notification = nullptr;
    switch (state) {
    case ApplicationState::kRunning: notification = "READY=1"; break;
    case ApplicationState::kTerminating: notification = "STOPPING=1"; break;
    }
    if (notification == nullptr) {
        return kFailed;
    }
    // sd_notify answers 0 without NOTIFY_SOCKET (no service manager listens), a
    // positive value once sent and a negative errno when sending failed.
    return sd_notify(0, notification) >= 0 ? kSuccess : kFailed;
}

std::uint8_t ApplicationClient::ReportStatus(const std::string& text) const noexcept
{
    try {
        // A line break would end the assignment and start another.
        std::string notification = "STATUS=" + text;
        std::replace(notification.begin(), notification.end(), '\n', ' ');
        return sd_notify(0, notification.c_str()) >= 0 ? kSuccess : kFailed;
    } catch (...) {
        return kFailed;
    }
}

}  // namespace exec
}  // namespace ara
