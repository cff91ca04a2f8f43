#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace flashtally {
namespace diag_tool {

// The application name of a SCID in a DID 0x17F0 answer, from the SCID mapping the daemon uses.
class Application_names {
public:
    Application_names() = default;
    explicit Application_names(const std::map<std::string, std::uint64_t>& scid_mapping);

    // None for SCID 0 (an application without mapping), a SCID the mapping lacks, and a SCID that several names
    // share: the answer cannot tell which of them it is.
    boost::optional<std::string> name_of(std::uint64_t scid) const;

private:
    std::map<std::uint64_t, std::string> names_;
    std::map<std::uint64_t, std::size_t> uses_;
};

}  // namespace diag_tool
}  // namespace flashtally
