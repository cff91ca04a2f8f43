#pragma once

#include "platform/phm/phm_client_interface.hpp"

#include <string>

namespace ara {
namespace phm {

// Health management client of one instance. Checkpoints go to the service
// manager's watchdog as WATCHDOG=1; outside systemd (no NOTIFY_SOCKET) they
// count as delivered.
class Phm_client : public Phm_client_interface {
public:
    explicit Phm_client(std::string instance_specifier);
    Phm_client(const Phm_client&) = delete;
    Phm_client& operator=(const Phm_client&) = delete;

    const std::string& instance_specifier() const noexcept override;
    bool report_checkpoint(unsigned short supervision_entity_id, unsigned short checkpoint_id) const override;

private:
    std::string instance_specifier_;
};

}  // namespace phm
}  // namespace ara
