// flashtally-diag: reads the diagnostic data identifiers of flashtally the way the
// platform's diagnostic client does, over the same communication runtime.

#include "app/fixed_paths.hpp"
#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/d_17f4/data_identifier_emmc_device_wear.hpp"
#include "binding/skeleton/string_map_serialization.hpp"
#include "cli/command_line.hpp"
#include "config/file_reader.hpp"
#include "diag/application_scid_converter.hpp"
#include "diag_client/client_settings.hpp"
#include "diag_client/did_client.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"
#include "tools/flashtally_diag/application_names.hpp"
#include "tools/flashtally_diag/diag_options.hpp"
#include "tools/flashtally_diag/read_benchmark.hpp"
#include "tools/flashtally_diag/readout_report.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

using namespace flashtally::diag_tool;
using namespace flashtally::diag_client;
using Flash_tally = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using Budget_exceedance = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;
using Device_wear = quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear;

enum Exit_status : int {
    exit_answered = 0,
    exit_usage_or_failure = 1,
    exit_negative_response = 2,
    exit_not_found = 3,
    exit_malformed = 4,
    exit_no_answer = 5,
};

constexpr const char* program_name = "flashtally-diag";
constexpr std::uint8_t reply_ok = 0;
constexpr std::uint8_t reply_application_error = 2;
// Time a reply may take beyond the runtime's own request timeout before the tool gives up.
constexpr std::chrono::milliseconds answer_margin{1000};

const char* service_id_of(Did did)
{
    switch (did) {
    case Did::flash_tally_17f0: return Flash_tally::service_id;
    case Did::budget_exceedance_17f2: return Budget_exceedance::service_id;
    case Did::device_wear_17f4: return Device_wear::service_id;
    }
    return "";
}

const char* did_name(Did did)
{
    switch (did) {
    case Did::flash_tally_17f0: return "0x17F0";
    case Did::budget_exceedance_17f2: return "0x17F2";
    case Did::device_wear_17f4: return "0x17F4";
    }
    return "";
}

std::uint8_t failure_response_code(Did did, const std::vector<std::uint8_t>& payload)
{
    switch (did) {
    case Did::flash_tally_17f0: return Flash_tally::UDSServiceFailed(payload).response_code;
    case Did::budget_exceedance_17f2: return Budget_exceedance::UDSServiceFailed(payload).response_code;
    case Did::device_wear_17f4: return Device_wear::UDSServiceFailed(payload).response_code;
    }
    return 0;
}

// The names the daemon would give the SCIDs of an answer; none when its mapping cannot be read.
Application_names application_names(const Diag_options& options)
{
    const std::string path =
        options.scid_map.empty() ? flashtally::diagnostics::scid_mapping_file_path : options.scid_map;
    const flashtally::diagnostics::Application_scid_converter converter(
        path, std::make_unique<flashtally::diagnostics::File_reader>());
    return Application_names(converter.get_mapping());
}

int report_negative_response(const Diag_options& options, const std::vector<std::uint8_t>& payload,
                             std::chrono::system_clock::time_point answered)
{
    std::uint8_t response_code = 0;
    try {
        response_code = failure_response_code(options.did, payload);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "malformed negative response of DID %s: %s\n", did_name(options.did), error.what());
        return exit_malformed;
    }
    char text[128];
    std::snprintf(text, sizeof(text), "negative response 0x%02x (%s)", response_code,
                  response_code_name(response_code).c_str());
    if (options.json) {
        std::cout << negative_response_json(did_name(options.did), response_code, answered);
    }
    std::fprintf(stderr, "%s\n", text);
    return exit_negative_response;
}

int report_failed_call(const Diag_options& options, std::uint8_t code)
{
    switch (code) {
        case code_no_answer:
            std::fprintf(stderr, "no answer from DID %s within the request timeout\n", did_name(options.did));
            return exit_no_answer;
        case code_connection_lost:
            std::fprintf(stderr, "connection to DID %s lost\n", did_name(options.did));
            return exit_no_answer;
        case 0x81:
        case 0x82:
            std::fprintf(stderr, "DID %s refused the call (result code 0x%02x)\n", did_name(options.did), code);
            return exit_no_answer;
        default:
            std::fprintf(stderr, "DID %s answered with the unexpected result code 0x%02x\n", did_name(options.did),
                         code);
            return exit_malformed;
    }
}

int print_read_answer(const Diag_options& options, const std::vector<std::uint8_t>& payload,
                      std::chrono::system_clock::time_point answered)
{
    if (options.raw) {
        std::cout << hex_payload(payload) << "\n";
    }
    try {
        if (options.did == Did::flash_tally_17f0) {
            const auto entries = decode_flash_tally_answer(payload);
            if (!options.raw) {
                const Application_names names = application_names(options);
                std::cout << (options.json ? flash_tally_json(entries, names, answered)
                                           : flash_tally_table(entries, names));
            }
        } else if (options.did == Did::budget_exceedance_17f2) {
            const bool exceeded = decode_budget_answer(payload);
            if (!options.raw) {
                std::cout << (options.json ? budget_json(exceeded, answered) : budget_text(exceeded));
            }
        } else {
            const Device_wear_answer wear = decode_device_wear_answer(payload);
            if (!options.raw) {
                std::cout << (options.json ? device_wear_json(wear, answered) : device_wear_table(wear));
            }
        }
    } catch (const Malformed_answer& error) {
        std::fprintf(stderr, "malformed answer: %s (payload %s)\n", error.what(), hex_payload(payload).c_str());
        return exit_malformed;
    }
    return exit_answered;
}

int run_call(const Diag_options& options, const zel::com::runtime::Service_handle& handle,
             std::chrono::milliseconds answer_timeout)
{
    std::vector<std::uint8_t> request;
    tov::com::cpp_binding::serialize_string_map({}, request);
    Did_client client(handle);
    const bool read = options.command == Command::read;
    const auto reply =
        client.call(read ? Flash_tally::Read::method_id : Flash_tally::Cancel::method_id, request, answer_timeout);
    const auto answered = std::chrono::system_clock::now();
    if (reply.code == reply_application_error && read) {
        if (options.raw) {
            std::cout << hex_payload(reply.payload) << "\n";
        }
        return report_negative_response(options, reply.payload, answered);
    }
    if (reply.code != reply_ok) {
        return report_failed_call(options, reply.code);
    }
    if (read) {
        return print_read_answer(options, reply.payload, answered);
    }
    if (options.raw) {
        std::cout << hex_payload(reply.payload) << "\n";
    } else if (options.json) {
        std::cout << cancel_json(did_name(options.did), answered);
    } else {
        std::cout << "DID " << did_name(options.did) << ": cancel acknowledged\n";
    }
    return exit_answered;
}

int run(const Diag_options& options)
{
    const auto settings = client_someip_settings(options.manifest, options.address, options.sd_port);
    tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
    const auto handle = Did_client::find(service_id_of(options.did), options.instance_id, options.timeout);
    const auto answer_timeout = settings.request_timeout + answer_margin;
    if (options.command == Command::bench) {
        const auto result = run_read_benchmark(handle, options.clients, options.reads, options.warmup, answer_timeout);
        std::cout << (options.json ? benchmark_json(result) : benchmark_text(result));
        return result.failed == 0 ? exit_answered : exit_no_answer;
    }
    return run_call(options, handle, answer_timeout);
}

}  // namespace

int main(int argc, char** argv)
{
    Diag_options options;
    try {
        options = parse_diag_options(argc, argv);
        if (!options.manifest.empty()) {
            flashtally::cli::require_readable_file("--manifest", options.manifest);
        }
        if (!options.scid_map.empty()) {
            flashtally::cli::require_readable_file("--scid-map", options.scid_map);
        }
    } catch (const flashtally::cli::Usage_error& error) {
        flashtally::cli::print_usage_error(std::cerr, program_name, error.what());
        return flashtally::cli::exit_usage;
    }
    if (options.command == Command::help) {
        std::cout << usage_text();
        return exit_answered;
    }
    if (options.command == Command::version) {
        flashtally::cli::print_version(std::cout, program_name);
        return exit_answered;
    }
    // The tool reports on its own streams; the platform's log output would mix into them.
    ara::log::InitLogging("FTDG", "flashtally diagnostic client", ara::log::LogLevel::kOff, ara::log::LogMode::kFile,
                          "");
    try {
        return run(options);
    } catch (const Service_not_found& error) {
        std::fprintf(stderr, "flashtally-diag: %s\n", error.what());
        return exit_not_found;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flashtally-diag: %s\n", error.what());
        return exit_usage_or_failure;
    }
}
