#include "platform/phm/phm_client.hpp"

#include <systemd/sd-daemon.h>

#include <utility>

namespace ara {
namespace phm {

Phm_client::Phm_client(std::string instance_specifier) : instance_specifier_(std::move(instance_specifier)) {}

const std::string& Phm_client::instance_specifier() const noexcept { return instance_specifier_; }

bool Phm_client::report_checkpoint(unsigned short /*supervision_entity_id*/, unsigned short /*checkpoint_id*/) const
{
    // The service manager keeps one watchdog per process: every checkpoint of
    // every entity feeds it. Without NOTIFY_SOCKET sd_notify answers 0.
    return sd_notify(0, "WATCHDOG=1") >= 0;
}

}  // namespace phm
}  // namespace ara
