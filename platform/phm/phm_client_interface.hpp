#pragma once

#include <cstdint>
#include <string>

namespace ara {
namespace phm {

// Supervision status values: 0 means valid.
constexpr std::uint8_t kSupervisionStatusValid = 0;
// The last checkpoint could not be delivered to the service manager.
constexpr std::uint8_t kSupervisionStatusFailed = 1;
// The status was asked for an instance the client does not supervise.
constexpr std::uint8_t kSupervisionStatusUnknownInstance = 2;

// The connection of one supervised instance to health management.
class Phm_client_interface {
public:
    virtual ~Phm_client_interface() = default;

    virtual const std::string& instance_specifier() const noexcept = 0;
    // Delivers one alive checkpoint; true when it was delivered.
    virtual bool report_checkpoint(unsigned short supervision_entity_id, unsigned short checkpoint_id) const = 0;
};

}  // namespace phm
}  // namespace ara
