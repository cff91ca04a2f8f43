#pragma once

#include "test/e2e/daemon_fixture.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {

// The daemon's fixture with the DoIP gateway (FLASHTALLY_DOIP_BINARY) in front of it, on a port of its own.
class Gateway_e2e_test : public Daemon_e2e_test {
protected:
    void SetUp() override
    {
        Daemon_e2e_test::SetUp();
        doip_port = flashtally::testing::free_port();
    }

    void TearDown() override
    {
        // Keeps the gateway's log of a failed test where ctest shows it.
        if (HasFailure() && gateway) {
            std::printf("---- flashtally-doip output ----\n%s----\n", read_file(gateway->output_path()).c_str());
        }
        gateway.reset();
        Daemon_e2e_test::TearDown();
    }

    // The gateway on the test's port with the tools' manifest, and the options.
    std::vector<std::string> gateway_command(const std::vector<std::string>& options) const
    {
        std::vector<std::string> command{FLASHTALLY_DOIP_BINARY, "--port", std::to_string(doip_port), "--manifest",
                                         manifest_path};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }

    // Starts the gateway and waits until it listens.
    void start_gateway(const std::vector<std::string>& options)
    {
        gateway.emplace(gateway_command(options),
                        std::map<std::string, std::string>{{"DLT_PIPE_DIR", temp.path() + "/no-dlt"}},
                        temp.path() + "/doip.log");
        ASSERT_TRUE(wait_for_line(*gateway, "DoIP gateway listening on 127.0.0.1:", seconds(10)))
            << read_file(gateway->output_path());
    }

    // The simulator with the applications, the daemon and the gateway with the options.
    void start_all(const std::vector<App>& apps, const std::vector<std::string>& gateway_options)
    {
        write_config(standard_config());
        start_pm_sim(apps);
        start_daemon();
        ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
        ASSERT_NO_FATAL_FAILURE(start_gateway(gateway_options));
    }

    std::uint16_t doip_port{0};
    std::optional<Child_process> gateway;
};

}  // namespace e2e
}  // namespace flashtally
