#pragma once

namespace flashtally {
namespace diagnostics {

// The service's three phases, driven in order by run_service.
class Stats_service_if {
public:
    virtual ~Stats_service_if() = default;
    virtual void init() = 0;
    virtual void run() = 0;
    virtual void shutdown() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
