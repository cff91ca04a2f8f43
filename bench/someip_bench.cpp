// flashtally-bench-someip: SOME/IP round trips between processes over the project's communication runtime.
//   serve-echo: offers the service "bench::echo", whose method 0 answers with its request, on the runtime's pool as
//               the daemon's diagnostic services are;
//   call:       times calls of one method of any service with flashtally-diag's benchmark loop (the echo, or the
//               statistics service's get_KVS_statistics to measure the call the daemon makes for every read), as
//               fast as answered or at a fixed rate (--interval-us), with a request of given bytes (--request-hex).

#include "binding/skeleton/method_processor_choice.hpp"
#include "cli/command_line.hpp"
#include "diag_client/did_client.hpp"
#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/service_interface_description.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_impl_base.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/log/logging.hpp"
#include "tools/flashtally_diag/read_benchmark.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* echo_service = "bench::echo";
constexpr std::uint16_t echo_wire_service_id = 0x7E58;
constexpr std::uint16_t echo_method_id = 0;
constexpr std::uint32_t interface_description = 0x20000U;
constexpr std::chrono::milliseconds answer_margin{1000};

struct Options {
    std::string command;
    std::string service{echo_service};
    std::string instance{"1"};
    std::uint16_t method{echo_method_id};
    std::size_t request_size{16};
    // When set, the request's bytes; otherwise request_size bytes 0x5A.
    std::vector<std::uint8_t> request;
    std::size_t interval_us{0};
    std::size_t clients{1};
    std::size_t reads{1000};
    std::size_t warmup{100};
    std::string address;
    std::uint16_t sd_port{0};
    std::string manifest;
    bool json{false};
};

const char* usage()
{
    return "usage: flashtally-bench-someip serve-echo [--instance I] [common options]\n"
           "       flashtally-bench-someip call [--service S] [--instance I] [--method M] [--request-size B]\n"
           "                               [--request-hex HEX] [--clients K] [--reads R] [--warmup W]\n"
           "                               [--interval-us U] [--json] [common options]\n"
           "common options: --manifest FILE, --address A, --sd-port P\n"
           "  serve-echo runs until SIGTERM or SIGINT; call measures the calls and prints the figures\n";
}

std::size_t number(const std::string& option, const std::string& text)
{
    return static_cast<std::size_t>(flashtally::cli::parse_unsigned(option, text, 1U << 24));
}

// "0000000a" as the bytes 00 00 00 0a.
std::vector<std::uint8_t> hex_bytes(const std::string& option, const std::string& text)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw std::invalid_argument(option + " takes an even number of hexadecimal digits");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < text.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(index, 2), nullptr, 16)));
    }
    return bytes;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        const auto value = [&]() -> std::string {
            if (index + 1 >= argc) {
                throw std::invalid_argument(name + " needs a value");
            }
            return argv[++index];
        };
        if (name == "--service") {
            options.service = value();
        } else if (name == "--instance") {
            options.instance = value();
        } else if (name == "--method") {
            options.method = static_cast<std::uint16_t>(number(name, value()));
        } else if (name == "--request-size") {
            options.request_size = number(name, value());
        } else if (name == "--request-hex") {
            options.request = hex_bytes(name, value());
        } else if (name == "--interval-us") {
            options.interval_us = number(name, value());
        } else if (name == "--clients") {
            options.clients = std::max<std::size_t>(1, number(name, value()));
        } else if (name == "--reads") {
            options.reads = std::max<std::size_t>(1, number(name, value()));
        } else if (name == "--warmup") {
            options.warmup = number(name, value());
        } else if (name == "--address") {
            options.address = value();
        } else if (name == "--sd-port") {
            options.sd_port = static_cast<std::uint16_t>(number(name, value()));
        } else if (name == "--manifest") {
            options.manifest = value();
        } else if (name == "--json") {
            options.json = true;
        } else if (name.rfind("--", 0) != 0 && options.command.empty()) {
            options.command = name;
        } else {
            throw std::invalid_argument("unexpected argument " + name);
        }
    }
    if (options.command != "serve-echo" && options.command != "call") {
        throw std::invalid_argument("the command is serve-echo or call");
    }
    return options;
}

tov::com::runtime::Someip_settings settings_of(const Options& options)
{
    auto settings = tov::com::runtime::load_someip_settings(
        options.manifest.empty() ? tov::com::runtime::default_someip_manifest_path() : options.manifest);
    settings.services[echo_service].service_id = echo_wire_service_id;
    if (!options.address.empty()) {
        settings.interface_address = options.address;
    } else if (options.command == "call") {
        settings.interface_address = tov::com::runtime::own_loopback_address();
    }
    if (options.sd_port != 0) {
        settings.sd_port = options.sd_port;
    }
    return settings;
}

int serve_echo(const Options& options)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Inherited by the runtime's threads, so the signals reach sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings_of(options)));
    using namespace tov::com::cpp_binding::skeleton;
    Pport port(zel::com::runtime::Service_id(echo_service), zel::com::runtime::Instance_id(options.instance),
               tov::com::connector::Service_interface_description{interface_description});
    Method_dispatcher dispatcher(port,
                                 create_method_processor(tov::com::cpp_binding::Method_call_processing_mode::parallel));
    const Method_impl_base echo(
        echo_method_id,
        [](std::uint16_t, Reply_function reply, const zel::com::runtime::Serialized_payload& request) {
            if (reply) {
                reply(0, std::make_shared<std::vector<std::uint8_t>>(request ? *request
                                                                             : std::vector<std::uint8_t>()));
            }
        },
        dispatcher);
    dispatcher.start();
    port.start_offer();
    std::cout << "flashtally-bench-someip: offering " << echo_service << " instance " << options.instance
              << std::endl;
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    port.stop_offer();
    dispatcher.stop();
    return 0;
}

int call(const Options& options)
{
    const auto settings = settings_of(options);
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    const auto handle =
        flashtally::diag_client::Did_client::find(options.service, options.instance, std::chrono::milliseconds(5000));
    flashtally::diag_tool::Call_benchmark benchmark;
    benchmark.method_id = options.method;
    if (!options.request.empty()) {
        benchmark.request = options.request;
    } else {
        benchmark.request.assign(options.request_size, 0x5A);
    }
    benchmark.interval = std::chrono::microseconds(options.interval_us);
    benchmark.clients = options.clients;
    benchmark.reads = options.reads;
    benchmark.warmup = options.warmup;
    benchmark.answer_timeout = settings.request_timeout + answer_margin;
    const auto result = flashtally::diag_tool::run_call_benchmark(handle, benchmark);
    std::cout << (options.json ? flashtally::diag_tool::benchmark_json(result)
                               : flashtally::diag_tool::benchmark_text(result));
    return result.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flashtally-bench-someip: %s\n%s", error.what(), usage());
        return 1;
    }
    // Only the figures go to the console.
    ara::log::InitLogging("FTBS", "flashtally SOME/IP benchmark", ara::log::LogLevel::kOff,
                          ara::log::LogMode::kConsole, "");
    try {
        return options.command == "serve-echo" ? serve_echo(options) : call(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flashtally-bench-someip: %s\n", error.what());
        return 1;
    }
}
