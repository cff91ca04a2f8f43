#pragma once

namespace flashtally {
namespace diagnostics {

// Tells execution management that the application runs or is terminating.
// A refused report is logged, never thrown.
class Application_state_reporter_if {
public:
    virtual ~Application_state_reporter_if() = default;
    virtual void report_running() = 0;
    virtual void report_terminating() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
