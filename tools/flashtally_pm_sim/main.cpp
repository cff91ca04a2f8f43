// flashtally-pm-sim: a stand-in for the persistency manager's statistics service.

#include "cli/command_line.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"
#include "tools/flashtally_pm_sim/apps_file.hpp"
#include "tools/flashtally_pm_sim/pm_sim_options.hpp"
#include "tools/flashtally_pm_sim/statistics_service_sim.hpp"

#include <csignal>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* program_name = "flashtally-pm-sim";
constexpr long wait_step_ns = 100L * 1000L * 1000L;

// Blocks the stop signals in this thread and, through inheritance, in every thread started later; the main
// thread then takes them with sigtimedwait.
sigset_t block_stop_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int run(const flashtally::pm_sim::Pm_sim_options& options)
{
    tov::com::runtime::Someip_settings settings = tov::com::runtime::load_someip_settings(
        options.manifest_path ? *options.manifest_path : tov::com::runtime::default_someip_manifest_path());
    if (options.address) {
        settings.interface_address = *options.address;
    }
    if (options.sd_port) {
        settings.sd_port = *options.sd_port;
    }
    flashtally::pm_sim::Apps_source apps(options.apps_path, settings.max_message_size);

    const sigset_t stop_signals = block_stop_signals();
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    flashtally::pm_sim::Statistics_service_sim service(options, apps);
    service.start();
    std::cout << "flashtally-pm-sim: offering zel::persistency::statistics instance " << options.instance_id
              << " on " << settings.interface_address << " (SD port " << settings.sd_port << ") with "
              << apps.current()->size() << " applications" << std::endl;

    const timespec step{0, wait_step_ns};
    while (!service.finished()) {
        const int signal_number = sigtimedwait(&stop_signals, nullptr, &step);
        if (signal_number == SIGTERM || signal_number == SIGINT) {
            std::cout << "flashtally-pm-sim: signal " << signal_number << ", stopping" << std::endl;
            break;
        }
    }
    if (service.finished()) {
        // Lets the last reply leave before the offer goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::cout << "flashtally-pm-sim: " << service.calls() << " calls answered, stopping" << std::endl;
    }
    service.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    flashtally::pm_sim::Pm_sim_options options;
    try {
        options = flashtally::pm_sim::parse_pm_sim_options(std::vector<std::string>(argv + 1, argv + argc));
        if (options.manifest_path) {
            flashtally::cli::require_readable_file("--manifest", *options.manifest_path);
        }
    } catch (const flashtally::cli::Usage_error& error) {
        flashtally::cli::print_usage_error(std::cerr, program_name, error.what());
        return flashtally::cli::exit_usage;
    }
    if (options.help) {
        std::cout << flashtally::pm_sim::pm_sim_usage();
        return 0;
    }
    if (options.version) {
        flashtally::cli::print_version(std::cout, program_name);
        return 0;
    }
    ara::log::InitLogging("PMSM", "flashtally-pm-sim", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole, "");
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "flashtally-pm-sim: " << error.what() << std::endl;
        return 1;
    }
}
