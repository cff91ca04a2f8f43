// A separate process offering the test service, for the cross-process tests:
//   flashtally-someip-test-peer --address A --sd-port P [--instance N] [--tcp-port T]
// Prints "ready" once offered and runs until SIGTERM or SIGINT.
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_com/test_echo_service.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace {

std::string option(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    for (int index = 1; index + 1 < argc; ++index) {
        if (name == argv[index]) {
            return argv[index + 1];
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

        const std::string address = tov::com::runtime::address_option(argc, argv, "127.0.0.1");
        const auto sd_port = static_cast<std::uint16_t>(std::stoul(option(argc, argv, "--sd-port", "30490")));
        auto settings = flashtally::test::test_settings(address, sd_port);
        settings.instances["second"] = 2;
        settings.services[flashtally::test::echo_service_name].tcp_port =
            static_cast<std::uint16_t>(std::stoul(option(argc, argv, "--tcp-port", "0")));
        const std::string instance = option(argc, argv, "--instance", flashtally::test::echo_instance);

        tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
        flashtally::test::Test_echo_service service(instance);
        service.offer();
        std::cout << "ready" << std::endl;

        int received = 0;
        sigwait(&stop_signals, &received);
        service.stop_offer();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "someip test peer: " << error.what() << std::endl;
        return 1;
    }
}
