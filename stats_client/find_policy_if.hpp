#pragma once

#include <memory>
#include <string>

namespace flashtally {

// One discovery attempt for a proxy type.
template <typename Proxy>
class Find_policy_if {
public:
    virtual ~Find_policy_if() = default;
    // A proxy of the first instance found, or an empty pointer when there is none.
    virtual std::unique_ptr<Proxy> find(const std::string& instance_id) = 0;
};

}  // namespace flashtally
