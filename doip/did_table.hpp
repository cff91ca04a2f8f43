#pragma once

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

}  // namespace doip
}  // namespace flashtally
