#include "tools/flashtally_doip/doip_options.hpp"

#include "cli/command_line.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace flashtally {
namespace doip_tool {

namespace {

using cli::Usage_error;

constexpr std::uint16_t default_logical_address = 0x1000;
constexpr std::size_t max_sockets = 255;

// A 16-bit value in decimal or 0x-hex, as logical addresses are usually written.
std::uint16_t parse_address(const std::string& option, const std::string& text)
{
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0)) {
        const std::string digits = text.substr(2);
        if (digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw Usage_error(option + " needs an address from 0x0000 to 0xFFFF, not '" + text + "'");
        }
        return static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
    }
    return static_cast<std::uint16_t>(cli::parse_unsigned(option, text, 0xFFFF));
}

doip::Tester_range parse_testers(const std::string& option, const std::string& text)
{
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        throw Usage_error(option + " needs FIRST-LAST, not '" + text + "'");
    }
    doip::Tester_range range;
    range.first = parse_address(option, text.substr(0, dash));
    range.last = parse_address(option, text.substr(dash + 1));
    if (range.first > range.last) {
        throw Usage_error(option + " needs FIRST <= LAST, not '" + text + "'");
    }
    return range;
}

// Six bytes as twelve hex digits, optionally separated by ':' or '-'.
doip::Entity_id parse_entity_id(const std::string& option, const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c != ':' && c != '-') {
            digits.push_back(c);
        }
    }
    if (digits.size() != 2 * doip::entity_id_size ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw Usage_error(option + " needs six bytes in hex such as 00:1a:2b:3c:4d:5e, not '" + text + "'");
    }
    doip::Entity_id id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return id;
}

doip::Vin parse_vin(const std::string& option, const std::string& text)
{
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return std::isprint(static_cast<unsigned char>(c)); });
    if (text.size() != doip::vin_size || !printable) {
        throw Usage_error(option + " needs 17 printable ASCII characters, not '" + text + "'");
    }
    doip::Vin vin{};
    std::copy(text.begin(), text.end(), vin.begin());
    return vin;
}

std::string parse_ipv4(const std::string& option, const std::string& text)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        throw Usage_error(option + " needs an IPv4 address, not '" + text + "'");
    }
    return text;
}

std::string non_empty(const std::string& option, const std::string& text)
{
    if (text.empty()) {
        throw Usage_error(option + " needs a non-empty value");
    }
    return text;
}

}  // namespace

doip::Gateway_settings default_gateway_settings()
{
    doip::Gateway_settings settings;
    settings.server.identity.logical_address = default_logical_address;
    // The standard's "not set" value for the VIN and the GID; the EID is the MAC address of loopback.
    settings.server.identity.vin.fill(0xFF);
    settings.server.identity.gid.fill(0xFF);
    settings.server.identity.eid.fill(0x00);
    return settings;
}

Doip_options parse_doip_options(const std::vector<std::string>& arguments)
{
    Doip_options options;
    options.gateway = default_gateway_settings();
    auto& server = options.gateway.server;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string option = arguments[index];
        bool has_inline_value = false;
        std::string inline_value;
        const auto equals = option.find('=');
        if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
            has_inline_value = true;
            inline_value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        const auto value = [&]() -> std::string {
            if (has_inline_value) {
                return inline_value;
            }
            if (index + 1 >= arguments.size()) {
                throw Usage_error(option + " needs a value");
            }
            return arguments[++index];
        };
        const auto flag = [&] {
            if (has_inline_value) {
                throw Usage_error(option + " takes no value");
            }
        };
        if (option == "--help" || option == "-h") {
            flag();
            options.help = true;
        } else if (option == "--version") {
            flag();
            options.version = true;
        } else if (option == "--verbose") {
            flag();
            options.verbose = true;
        } else if (option == "--listen") {
            server.address = parse_ipv4(option, value());
        } else if (option == "--port") {
            server.port = static_cast<std::uint16_t>(cli::parse_unsigned(option, value(), 65535));
            if (server.port == 0) {
                throw Usage_error("--port needs a port from 1 to 65535");
            }
        } else if (option == "--logical-address") {
            server.identity.logical_address = parse_address(option, value());
        } else if (option == "--testers") {
            options.gateway.testers = parse_testers(option, value());
        } else if (option == "--sockets") {
            options.gateway.sockets = cli::parse_unsigned(option, value(), max_sockets);
            if (options.gateway.sockets == 0) {
                throw Usage_error("--sockets needs at least 1");
            }
        } else if (option == "--vin") {
            server.identity.vin = parse_vin(option, value());
        } else if (option == "--eid") {
            server.identity.eid = parse_entity_id(option, value());
        } else if (option == "--gid") {
            server.identity.gid = parse_entity_id(option, value());
        } else if (option == "--config") {
            options.did_table_path = non_empty(option, value());
        } else if (option == "--manifest") {
            options.manifest = non_empty(option, value());
        } else if (option == "--address") {
            options.address = parse_ipv4(option, value());
        } else if (option == "--sd-port") {
            options.sd_port = static_cast<std::uint16_t>(cli::parse_unsigned(option, value(), 65535));
            if (options.sd_port == 0) {
                throw Usage_error("--sd-port needs a port from 1 to 65535");
            }
        } else if (option.rfind("-", 0) == 0) {
            throw Usage_error("unknown option " + option);
        } else {
            throw Usage_error("unexpected argument '" + option + "'");
        }
    }
    const auto logical = server.identity.logical_address;
    if (logical >= options.gateway.testers.first && logical <= options.gateway.testers.last) {
        throw Usage_error("--logical-address must lie outside the tester addresses");
    }
    return options;
}

std::string doip_usage()
{
    return "Usage: flashtally-doip [options]\n"
           "DoIP (ISO 13400-2) and UDS (ISO 14229-1) gateway to the DIDs of flashtally.\n"
           "Options:\n"
           "  --listen A            IPv4 address of the DoIP sockets (default 127.0.0.1)\n"
           "  --port P              TCP and UDP port (default 13400)\n"
           "  --logical-address LA  the gateway's logical address (default 0x1000)\n"
           "  --testers FIRST-LAST  accepted tester source addresses (default 0x0E00-0x0FFF)\n"
           "  --sockets N           testers with an active routing at a time (default 2)\n"
           "  --vin TEXT            17-character VIN (default: not set, 17 bytes 0xFF)\n"
           "  --eid HEX             entity id, 6 bytes (default 00:00:00:00:00:00)\n"
           "  --gid HEX             group id, 6 bytes (default: not set, ff:ff:ff:ff:ff:ff)\n"
           "  --config FILE         DID table (default: the installed flashtally_doip.json;\n"
           "                        without one, DIDs 0x17F0 and 0x17F2 of instance 1)\n"
           "  --manifest FILE       runtime manifest (default: the installed flashtally_com.json)\n"
           "  --address A           own SOME/IP address (default: the manifest's, on loopback one of its own)\n"
           "  --sd-port P           service discovery port (default: the manifest's)\n"
           "  --verbose             log every request and response\n"
           "  --version             print the version and exit\n"
           "  --help                print this help and exit\n"
           "SIGTERM, SIGINT or SIGABRT stop it in order with exit status 0; bad usage, a failed start or a DID\n"
           "table entry the manifest does not know exit with 1.\n";
}

}  // namespace doip_tool
}  // namespace flashtally
