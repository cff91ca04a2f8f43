#pragma once

#include "app/application_state_reporter_if.hpp"
#include "platform/exec/application_client.hpp"
#include "platform/exec/application_state.hpp"

namespace flashtally {
namespace diagnostics {

class Application_state_reporter : public Application_state_reporter_if {
public:
    Application_state_reporter() = default;

    void report_running() override;
    void report_terminating() override;

private:
    void report_app_state(ara::exec::ApplicationState state);

    ara::exec::ApplicationClient application_client_;
};

}  // namespace diagnostics
}  // namespace flashtally
