#pragma once

#include "platform/phm/phm_client.hpp"
#include "platform/phm/supervision_entity.hpp"
#include "reporting/alive_supervision_if.hpp"

#include <cstdint>
#include <string>

namespace flashtally {
namespace diagnostics {

// Reports the main loop's alive checkpoint to health management.
class Alive_supervision : public Alive_supervision_if {
public:
    Alive_supervision();

    Alive_supervision(const Alive_supervision&) = delete;
    Alive_supervision& operator=(const Alive_supervision&) = delete;

    // One checkpoint, then the status; a status other than valid is logged and
    // otherwise ignored.
    void checkpoint_reached() override;

private:
    // Declaration order is construction order: the entity is made on the client.
    std::string instance_specifier_;
    std::uint16_t supervision_entity_id_;
    std::uint16_t checkpoint_id_;
    ara::phm::Phm_client phm_client_;
    ara::phm::SupervisionEntity supervision_entity_;
};

}  // namespace diagnostics
}  // namespace flashtally
