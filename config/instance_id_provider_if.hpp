#pragma once

#include <boost/optional.hpp>

#include <string>

namespace flashtally {

// The instance ids of the consumed statistics service and of the offered
// diagnostic services.
class Instance_id_provider_if {
public:
    virtual ~Instance_id_provider_if() = default;
    // Never empty.
    virtual std::string get_pm_instance_id() const = 0;
    // Absent when the diagnostic services are not to be offered; never an empty string.
    virtual boost::optional<std::string> get_own_instance_id() const = 0;
};

}  // namespace flashtally
