#pragma once

#include "app/service_status_if.hpp"

#include "platform/exec/application_client.hpp"

namespace flashtally {
namespace diagnostics {

// Reports over the execution management client (systemd's STATUS=); outside systemd nothing is sent.
class Service_status : public Service_status_if {
public:
    void report(const std::string& text) override;

private:
    ara::exec::ApplicationClient client;
};

}  // namespace diagnostics
}  // namespace flashtally
