#pragma once

#include <cstdint>
#include <string>

namespace flashtally {
namespace diagnostics {

// Maps application names to the SCIDs that the diagnostic readout reports.
class Application_scid_converter_if {
public:
    virtual ~Application_scid_converter_if() = default;
    // The SCID of the application, or 0 when it is not mapped. Safe to call from
    // several threads at once.
    virtual std::uint64_t get_scid(const std::string& name) const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
