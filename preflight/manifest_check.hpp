#pragma once

#include "preflight/file_check_if.hpp"
#include "preflight/interface_addresses_if.hpp"

#include <string>
#include <vector>

namespace flashtally {
namespace preflight {

// The communication runtime's manifest (flashtally_com.json): what its reader refuses, keys and services it does
// not know, and whether the interface address belongs to an interface of this machine.
class Manifest_check final : public File_check_if {
public:
    enum class Section { kTopLevel, kSd, kService };

    Manifest_check(std::string path, const Interface_addresses_if& interfaces);
    void check(Findings& findings) const override;

    // The keys the manifest's reader takes at the top level, in "sd" and in each service.
    static const std::vector<std::string>& known_keys(Section section);

private:
    void check_interface_address(const std::string& address, bool configured, Findings& findings) const;

    std::string path_;
    const Interface_addresses_if& interfaces_;
};

}  // namespace preflight
}  // namespace flashtally
