#pragma once

#include "platform/com/runtime/someip_settings.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace doip {

// One row of the DID table: the DID and the service instance that answers it.
struct Did_entry {
    std::uint16_t did{0};
    std::string service_id;
    std::string instance_id;
};

using Did_table = std::vector<Did_entry>;

// The two DIDs of flashtally, answered by the daemon's services of the instance.
Did_table default_did_table(const std::string& instance_id);

// Refuses a table that names a service or an instance the runtime's manifest does not know, which no read could
// reach: std::runtime_error naming the DID and the fault.
void check_against_manifest(const Did_table& table, const tov::com::runtime::Someip_settings& settings);

}  // namespace doip
}  // namespace flashtally
