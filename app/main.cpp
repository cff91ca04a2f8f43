#include "app/build_service.hpp"
#include "app/config_check.hpp"
#include "app/daemon_options.hpp"
#include "app/init_ara_logging.hpp"
#include "app/lock_state_directory.hpp"
#include "app/memory_arenas.hpp"
#include "app/run_service.hpp"

#include "cli/command_line.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/log/logging.hpp"

#include <exception>
#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    using flashtally::diagnostics::Daemon_action;
    switch (flashtally::diagnostics::daemon_action(argc, argv)) {
    case Daemon_action::kHelp: flashtally::diagnostics::print_daemon_usage(std::cout); return 0;
    case Daemon_action::kVersion: flashtally::cli::print_version(std::cout, "flashtally"); return 0;
    case Daemon_action::kCheckConfig: return flashtally::diagnostics::check_config(std::cout);
    case Daemon_action::kRun: break;
    }
    flashtally::diagnostics::limit_memory_arenas();
    flashtally::init_ara_logging();
    // An execution manager may pass arguments of its own: named, never refused.
    flashtally::diagnostics::warn_about_unknown_arguments(flashtally::diagnostics::unknown_arguments(argc, argv));
    try {
        // Held until the process ends, before anything is offered: one daemon per state directory.
        const std::unique_ptr<ara::per::State_directory_lock> state_directory =
            flashtally::diagnostics::lock_state_directory();
        // Declared before the service, so it outlives it: the service withdraws its offers when it is destroyed.
        tov::com::runtime::Component_singleton communication_runtime(false, "");
        const std::unique_ptr<flashtally::diagnostics::Stats_service_if> service =
            flashtally::diagnostics::build_service();
        flashtally::diagnostics::run_service(*service);
        ara::log::LogDebug() << "Application finished";
    } catch (const std::exception& exception) {
        // The service and the runtime are gone by now, so this is the last message of the process.
        ara::log::LogError() << "Exception:" << exception.what() << "caught - application will terminate";
        return 1;
    } catch (...) {
        ara::log::LogError() << "Exception: unknown caught - application will terminate";
        return 1;
    }
    return 0;
}
