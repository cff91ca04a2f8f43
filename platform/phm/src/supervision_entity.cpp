#include "platform/phm/supervision_entity.hpp"

namespace ara {
namespace phm {

SupervisionEntity::SupervisionEntity(const Phm_client_interface& client) : client_(client) {}

void SupervisionEntity::CheckpointReached(unsigned short supervision_entity_id, unsigned short checkpoint_id)
{
    const bool delivered = client_.report_checkpoint(supervision_entity_id, checkpoint_id);
    status_.store(delivered ? kSupervisionStatusValid : kSupervisionStatusFailed);
}

std::uint8_t SupervisionEntity::GetSupervisionStatus(const std::string& instance_specifier,
                                                     unsigned short /*supervision_entity_id*/) const
{
    if (instance_specifier != client_.instance_specifier()) {
        return kSupervisionStatusUnknownInstance;
    }
    return status_.load();
}

}  // namespace phm
}  // namespace ara
