// flashtally-doip: lets a standard UDS tester read the DIDs of flashtally over DoIP.

#include "cli/command_line.hpp"
#include "diag_client/client_settings.hpp"
#include "doip/did_table_reader.hpp"
#include "doip/doip_gateway.hpp"
#include "doip/hex_text.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/log/logging.hpp"
#include "platform/signals/stop_signals_blocked.hpp"
#include "tools/flashtally_doip/doip_options.hpp"

#include <signal.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* program = "flashtally-doip";
using flashtally::doip::default_did_table_path;
constexpr const char* default_instance = "1";

struct Loaded_table {
    flashtally::doip::Did_table dids;
    // Where it came from, for the messages.
    std::string source;
};

Loaded_table load_did_table(const std::string& explicit_path)
{
    const flashtally::doip::Did_table_reader reader;
    if (!explicit_path.empty()) {
        return {reader.read(explicit_path), "DID table " + explicit_path};
    }
    std::error_code error;
    if (std::filesystem::exists(default_did_table_path, error)) {
        return {reader.read(default_did_table_path), std::string("DID table ") + default_did_table_path};
    }
    ara::log::LogInfo() << "No DID table at" << default_did_table_path << "- serving 0x17F0 and 0x17F2 of instance"
                        << default_instance;
    return {flashtally::doip::default_did_table(default_instance), "default DID table"};
}

int run(flashtally::doip_tool::Doip_options options)
{
    const Loaded_table table = load_did_table(options.did_table_path);
    options.gateway.dids = table.dids;
    // Blocked before any thread starts, so that every thread inherits the mask and sigwait below takes them.
    const platform::Stop_signals_blocked blocked;
    auto settings =
        flashtally::diag_client::client_someip_settings(options.manifest, options.address, options.sd_port);
    // Every entry must be reachable before the first tester asks for it.
    try {
        flashtally::doip::check_against_manifest(options.gateway.dids, settings);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(table.source + ": " + error.what());
    }
    for (const auto& entry : options.gateway.dids) {
        ara::log::LogInfo() << "DID" << flashtally::doip::hex16(entry.did) << "from" << entry.service_id
                            << "instance" << entry.instance_id;
    }
    // The gateway's own deadline ends a read within P2*; the runtime must not give up before it.
    settings.request_timeout = std::max(settings.request_timeout, options.gateway.timing.p2_star);
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    flashtally::doip::Doip_gateway gateway(options.gateway);
    gateway.start();

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGABRT);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    ara::log::LogInfo() << "Stopping on signal" << static_cast<std::int64_t>(signal_number);
    gateway.stop();
    ara::log::LogInfo() << "DoIP gateway stopped";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    flashtally::doip_tool::Doip_options options;
    try {
        options = flashtally::doip_tool::parse_doip_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const flashtally::cli::Usage_error& error) {
        flashtally::cli::print_usage_error(std::cerr, program, error.what());
        return flashtally::cli::exit_usage;
    }
    if (options.help) {
        std::cout << flashtally::doip_tool::doip_usage();
        return 0;
    }
    if (options.version) {
        flashtally::cli::print_version(std::cout, program);
        return 0;
    }
    ara::log::InitLogging("FTDO", "flashtally DoIP gateway",
                          options.verbose ? ara::log::LogLevel::kDebug : ara::log::LogLevel::kInfo,
                          ara::log::LogMode::kRemote | ara::log::LogMode::kConsole, "");
    try {
        return run(std::move(options));
    } catch (const std::exception& error) {
        ara::log::LogError() << "flashtally-doip cannot run:" << error.what();
        return 1;
    }
}
