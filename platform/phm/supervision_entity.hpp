#pragma once

#include "platform/phm/phm_client_interface.hpp"

#include <atomic>
#include <cstdint>
#include <string>

namespace ara {
namespace phm {

// One supervised entity of a client. The status follows the latest checkpoint:
// valid while checkpoints are delivered, failed after one was not, valid again
// once one is delivered.
class SupervisionEntity {
public:
    explicit SupervisionEntity(const Phm_client_interface& client);
    SupervisionEntity(const SupervisionEntity&) = delete;
    SupervisionEntity& operator=(const SupervisionEntity&) = delete;

    void CheckpointReached(unsigned short supervision_entity_id, unsigned short checkpoint_id);
    std::uint8_t GetSupervisionStatus(const std::string& instance_specifier,
                                      unsigned short supervision_entity_id) const;

private:
    const Phm_client_interface& client_;
    std::atomic<std::uint8_t> status_{kSupervisionStatusValid};
};

}  // namespace phm
}  // namespace ara
