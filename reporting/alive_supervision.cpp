#include "reporting/alive_supervision.hpp"

#include "platform/log/logging.hpp"

namespace flashtally {
namespace diagnostics {

Alive_supervision::Alive_supervision()
    : instance_specifier_("flashtally-container"),
      supervision_entity_id_(1),
      checkpoint_id_(1),
      phm_client_(instance_specifier_),
      supervision_entity_(phm_client_)
{
}

void Alive_supervision::checkpoint_reached()
{
    supervision_entity_.CheckpointReached(supervision_entity_id_, checkpoint_id_);
    const std::uint8_t status =
        supervision_entity_.GetSupervisionStatus(phm_client_.instance_specifier(), supervision_entity_id_);
    if (status != 0U) {
        ara::log::LogWarn() << "Invalid supervision status:" << status;
    }
}

}  // namespace diagnostics
}  // namespace flashtally
