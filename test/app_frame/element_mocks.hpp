#pragma once

#include "app/application_state_reporter_if.hpp"
#include "app/non_periodic_stats_if.hpp"
#include "app/periodic_stats_if.hpp"
#include "app/proxy_initializer_if.hpp"
#include "app/retry_policy_if.hpp"
#include "app/stats_skeleton_if.hpp"

#include <gmock/gmock.h>

namespace flashtally {
namespace test {

// Each mock reports its own destruction through destroyed(), so tests can put
// the release of the elements into a call sequence.
class Mock_proxy_initializer : public Proxy_initializer_if {
public:
    ~Mock_proxy_initializer() override { destroyed(); }
    MOCK_METHOD(void, init_proxy, (), (override));
    MOCK_METHOD(void, destroyed, ());
};

class Mock_periodic_stats : public diagnostics::Periodic_stats_if {
public:
    ~Mock_periodic_stats() override { destroyed(); }
    MOCK_METHOD(void, log_stats, (), (override));
    MOCK_METHOD(void, destroyed, ());
};

class Mock_non_periodic_stats : public diagnostics::Non_periodic_stats_if {
public:
    ~Mock_non_periodic_stats() override { destroyed(); }
    MOCK_METHOD(void, on_shutdown, (), (override));
    MOCK_METHOD(void, destroyed, ());
};

class Mock_retry_policy : public diagnostics::Retry_policy_if {
public:
    ~Mock_retry_policy() override { destroyed(); }
    MOCK_METHOD(bool, retry, (), (const, override));
    MOCK_METHOD(void, destroyed, ());
};

class Mock_stats_skeleton : public diagnostics::Stats_skeleton_if {
public:
    ~Mock_stats_skeleton() override { destroyed(); }
    MOCK_METHOD(void, offer_services, (), (override));
    MOCK_METHOD(void, stop_offer_services, (), (override));
    MOCK_METHOD(void, destroyed, ());
};

class Mock_application_state_reporter : public diagnostics::Application_state_reporter_if {
public:
    ~Mock_application_state_reporter() override { destroyed(); }
    MOCK_METHOD(void, report_running, (), (override));
    MOCK_METHOD(void, report_terminating, (), (override));
    MOCK_METHOD(void, destroyed, ());
};

}  // namespace test
}  // namespace flashtally
