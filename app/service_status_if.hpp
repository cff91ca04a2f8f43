#pragma once

#include <string>

namespace flashtally {
namespace diagnostics {

// Tells the service manager, in a line for people, what the daemon is doing (systemctl status). A report that
// cannot be delivered is dropped: it never changes what the daemon does.
class Service_status_if {
public:
    virtual ~Service_status_if() = default;
    virtual void report(const std::string& text) = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
