#include "tools/flashtally_pm_sim/pm_sim_options.hpp"

#include "cli/command_line.hpp"

#include <arpa/inet.h>

#include <limits>

namespace flashtally {
namespace pm_sim {
namespace {

void set_answer_mode(Pm_sim_options& options, Answer_mode mode, bool& chosen)
{
    if (chosen) {
        throw cli::Usage_error("choose at most one of --error-code, --malformed and --no-answer");
    }
    chosen = true;
    options.answer_mode = mode;
}

}  // namespace

Pm_sim_options parse_pm_sim_options(const std::vector<std::string>& arguments)
{
    Pm_sim_options options;
    bool answer_mode_chosen = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string option = arguments[index];
        boost::optional<std::string> inline_value;
        const auto equals = option.find('=');
        if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
            inline_value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        const auto value = [&]() -> std::string {
            if (inline_value) {
                return *inline_value;
            }
            if (index + 1 >= arguments.size()) {
                throw cli::Usage_error(option + " needs a value");
            }
            return arguments[++index];
        };
        const auto no_value = [&] {
            if (inline_value) {
                throw cli::Usage_error(option + " takes no value");
            }
        };

        if (option == "--help" || option == "-h") {
            no_value();
            options.help = true;
        } else if (option == "--version") {
            no_value();
            options.version = true;
        } else if (option == "--instance") {
            options.instance_id = value();
            if (options.instance_id.empty()) {
                throw cli::Usage_error("--instance needs a non-empty id");
            }
        } else if (option == "--apps") {
            options.apps_path = value();
        } else if (option == "--address") {
            const std::string address = value();
            in_addr parsed{};
            if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
                throw cli::Usage_error("--address needs an IPv4 address, got \"" + address + "\"");
            }
            options.address = address;
        } else if (option == "--sd-port") {
            const auto port = cli::parse_unsigned(option, value(), std::numeric_limits<std::uint16_t>::max());
            if (port == 0U) {
                throw cli::Usage_error("--sd-port must not be 0");
            }
            options.sd_port = static_cast<std::uint16_t>(port);
        } else if (option == "--manifest") {
            options.manifest_path = value();
        } else if (option == "--delay-ms") {
            options.delay = std::chrono::milliseconds(cli::parse_unsigned(option, value(), 24U * 3600U * 1000U));
        } else if (option == "--delayed-calls") {
            options.delayed_calls = cli::parse_unsigned(option, value(), std::numeric_limits<std::uint64_t>::max());
            if (options.delayed_calls == 0U) {
                throw cli::Usage_error("--delayed-calls must be at least 1");
            }
        } else if (option == "--error-code") {
            const auto code = cli::parse_unsigned(option, value(), std::numeric_limits<std::uint8_t>::max());
            if (code == 0U) {
                throw cli::Usage_error("--error-code must not be 0, which is success");
            }
            set_answer_mode(options, Answer_mode::error_code, answer_mode_chosen);
            options.error_code = static_cast<std::uint8_t>(code);
        } else if (option == "--malformed") {
            no_value();
            set_answer_mode(options, Answer_mode::malformed, answer_mode_chosen);
        } else if (option == "--no-answer") {
            no_value();
            set_answer_mode(options, Answer_mode::no_answer, answer_mode_chosen);
        } else if (option == "--exit-after") {
            options.exit_after = cli::parse_unsigned(option, value(), std::numeric_limits<std::uint64_t>::max());
            if (options.exit_after == 0U) {
                throw cli::Usage_error("--exit-after must be at least 1");
            }
        } else if (option == "--writes-per-call") {
            options.writes_per_call = cli::parse_unsigned(option, value(), std::numeric_limits<std::uint64_t>::max());
        } else {
            throw cli::Usage_error("unknown option \"" + option + "\"");
        }
    }
    if (options.help || options.version) {
        return options;
    }
    if (options.instance_id.empty()) {
        throw cli::Usage_error("--instance is required");
    }
    if (options.apps_path.empty()) {
        throw cli::Usage_error("--apps is required");
    }
    return options;
}

std::string pm_sim_usage()
{
    return "Usage: flashtally-pm-sim --instance ID --apps FILE [options]\n"
           "Offers zel::persistency::statistics under instance ID and answers get_KVS_statistics\n"
           "with the applications of FILE, re-read whenever it changes.\n"
           "\n"
           "  --address A           own IPv4 address (default: the manifest's)\n"
           "  --sd-port P           service discovery port (default: the manifest's, 30490)\n"
           "  --manifest FILE       runtime manifest (default: the installed flashtally_com.json)\n"
           "  --writes-per-call N   add N to every application's write counters at each call\n"
           "  --delay-ms N          answer each call N milliseconds late\n"
           "  --delayed-calls N     only the first N calls late, the rest at once\n"
           "  --error-code C        answer with return code C (1..255) instead of statistics\n"
           "  --malformed           answer with a reply whose length field lies\n"
           "  --no-answer           accept calls and never answer them\n"
           "  --exit-after N        answer N calls, then stop offering and exit\n"
           "  --help, --version     this text, the program's version\n"
           "SIGTERM and SIGINT stop the offer and end the simulator with status 0, as --exit-after does;\n"
           "bad usage or a failed start exit with 1.\n";
}

}  // namespace pm_sim
}  // namespace flashtally
