#include "tools/flashtally_diag/application_names.hpp"

namespace flashtally {
namespace diag_tool {

Application_names::Application_names(const std::map<std::string, std::uint64_t>& scid_mapping)
{
    for (const auto& [name, scid] : scid_mapping) {
        names_.emplace(scid, name);
        ++uses_[scid];
    }
}

boost::optional<std::string> Application_names::name_of(std::uint64_t scid) const
{
    const auto found = names_.find(scid);
    if (scid == 0 || found == names_.end() || uses_.at(scid) != 1) {
        return boost::none;
    }
    return found->second;
}

}  // namespace diag_tool
}  // namespace flashtally
