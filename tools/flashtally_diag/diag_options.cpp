#include "tools/flashtally_diag/diag_options.hpp"

#include "cli/command_line.hpp"

#include <vector>

namespace flashtally {
namespace diag_tool {

namespace {

Did parse_did(const std::string& text)
{
    if (text == "17f0" || text == "17F0" || text == "0x17f0" || text == "0x17F0") {
        return Did::flash_tally_17f0;
    }
    if (text == "17f2" || text == "17F2" || text == "0x17f2" || text == "0x17F2") {
        return Did::budget_exceedance_17f2;
    }
    if (text == "17f4" || text == "17F4" || text == "0x17f4" || text == "0x17F4") {
        return Did::device_wear_17f4;
    }
    throw cli::Usage_error("unknown DID '" + text + "' (17f0, 17f2 or 17f4)");
}

}  // namespace

Diag_options parse_diag_options(int argc, const char* const* argv)
{
    Diag_options options;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string name = argument;
        std::string value;
        bool has_value = false;
        const auto equals = argument.find('=');
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            has_value = true;
        }
        auto take_value = [&]() -> std::string {
            if (has_value) {
                return value;
            }
            if (i + 1 >= argc) {
                throw cli::Usage_error(name + " needs a value");
            }
            return argv[++i];
        };
        if (name == "--help" || name == "-h") {
            options.command = Command::help;
            return options;
        } else if (name == "--version") {
            options.command = Command::version;
            return options;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--raw") {
            options.raw = true;
        } else if (name == "--instance") {
            options.instance_id = take_value();
            if (options.instance_id.empty()) {
                throw cli::Usage_error("--instance needs a non-empty value");
            }
        } else if (name == "--timeout-ms") {
            options.timeout = std::chrono::milliseconds(cli::parse_unsigned(name, take_value(), 3600U * 1000U));
        } else if (name == "--address") {
            options.address = take_value();
        } else if (name == "--sd-port") {
            options.sd_port = static_cast<std::uint16_t>(cli::parse_unsigned(name, take_value(), 65535));
            if (options.sd_port == 0) {
                throw cli::Usage_error("--sd-port needs a port from 1 to 65535");
            }
        } else if (name == "--manifest") {
            options.manifest = take_value();
        } else if (name == "--scid-map") {
            options.scid_map = take_value();
        } else if (name == "--clients") {
            options.clients = cli::parse_unsigned(name, take_value(), 1024);
        } else if (name == "--reads") {
            options.reads = cli::parse_unsigned(name, take_value(), 10000000);
        } else if (name == "--warmup") {
            options.warmup = cli::parse_unsigned(name, take_value(), 10000000);
        } else if (argument.rfind("--", 0) == 0) {
            throw cli::Usage_error("unknown option " + argument);
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) {
        throw cli::Usage_error("no command given");
    }
    const std::string& command = words[0];
    if (command == "read" || command == "cancel") {
        options.command = command == "read" ? Command::read : Command::cancel;
        if (words.size() != 2) {
            throw cli::Usage_error(command + " needs one DID: 17f0, 17f2 or 17f4");
        }
        options.did = parse_did(words[1]);
    } else if (command == "bench") {
        options.command = Command::bench;
        if (words.size() > 2) {
            throw cli::Usage_error("bench takes at most one DID");
        }
        if (words.size() == 2) {
            options.did = parse_did(words[1]);
        }
        if (options.clients == 0 || options.reads == 0) {
            throw cli::Usage_error("bench needs at least one client and one read");
        }
    } else if (command == "help") {
        options.command = Command::help;
    } else {
        throw cli::Usage_error("unknown command '" + command + "'");
    }
    if (options.json && options.raw) {
        throw cli::Usage_error("--json and --raw exclude each other");
    }
    return options;
}

const char* usage_text()
{
    return "Usage: flashtally-diag [options] read 17f0|17f2|17f4\n"
           "       flashtally-diag [options] cancel 17f0|17f2|17f4\n"
           "       flashtally-diag [options] bench [--clients N] [--reads M] [--warmup W] [17f0|17f2|17f4]\n"
           "Options:\n"
           "  --instance ID      instance id of the diagnostic services (default 1)\n"
           "  --json             print the answer as JSON\n"
           "  --raw              print the reply payload in hex\n"
           "  --timeout-ms T     how long to search for the service (default 3000)\n"
           "  --manifest FILE    runtime manifest (default: the installed flashtally_com.json)\n"
           "  --scid-map FILE    SCID mapping that names the applications (default: the daemon's)\n"
           "  --address A        own IPv4 address (default: the manifest's, on loopback one of its own)\n"
           "  --sd-port P        service discovery port (default: the manifest's)\n"
           "  --help, --version  this text, the program's version\n"
           "Exit status: 0 answered, 1 bad usage or runtime failure, 2 negative response,\n"
           "             3 service not found, 4 malformed answer, 5 no answer or connection lost\n";
}

}  // namespace diag_tool
}  // namespace flashtally
