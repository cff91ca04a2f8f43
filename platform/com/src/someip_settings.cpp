#include "platform/com/runtime/someip_settings.hpp"

#include "files/regular_file.hpp"

#include <asio/ip/address_v4.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tov {
namespace com {
namespace runtime {
namespace {

using Json = nlohmann::json;

// The largest answer of the diagnostic services: the entry count and 15 entries of 32 bytes of
// DID 0x17F0, each behind its 4-byte length field. A smaller limit would leave the DIDs unanswerable.
constexpr std::uint64_t smallest_max_message_size = 4 + 1 + 4 + 15 * 32;

[[noreturn]] void bad_value(const std::string& key, const std::string& why)
{
    throw std::runtime_error("flashtally_com.json: bad value of \"" + key + "\": " + why);
}

// Accepts a JSON integer or a text holding a decimal or 0x-hex number.
bool parse_number_text(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    std::size_t position = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        position = 2;
        base = 16;
    }
    std::uint64_t result = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        result = result * static_cast<std::uint64_t>(base) + digit;
    }
    value = result;
    return true;
}

std::uint64_t number_in_range(const Json& value, const std::string& key, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        bad_value(key, "negative number " + value.dump());
    } else if (value.is_number_float()) {
        bad_value(key, "expected an integer, got the floating-point number " + value.dump());
    } else if (value.is_string()) {
        if (!parse_number_text(value.get<std::string>(), number)) {
            bad_value(key, "not a number: " + value.get<std::string>());
        }
    } else {
        bad_value(key, "expected a number, got " + std::string(value.type_name()));
    }
    if (number < min || number > max) {
        bad_value(key, std::to_string(number) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return number;
}

template <typename T>
void read_number(const Json& object, const char* name, const std::string& prefix, T& target, std::uint64_t min,
                 std::uint64_t max)
{
    const auto found = object.find(name);
    if (found != object.end()) {
        target = static_cast<T>(number_in_range(*found, prefix + name, min, max));
    }
}

void read_millis(const Json& object, const char* name, const std::string& prefix, std::chrono::milliseconds& target,
                 std::uint64_t min, std::uint64_t max)
{
    std::uint64_t millis = static_cast<std::uint64_t>(target.count());
    read_number(object, name, prefix, millis, min, max);
    target = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(millis));
}

void read_ipv4(const Json& object, const char* name, const std::string& prefix, std::string& target,
               bool must_be_multicast)
{
    const auto found = object.find(name);
    if (found == object.end()) {
        return;
    }
    const std::string key = prefix + name;
    if (!found->is_string()) {
        bad_value(key, "expected an IPv4 address text");
    }
    std::error_code error;
    const auto address = asio::ip::make_address_v4(found->get<std::string>(), error);
    if (error) {
        bad_value(key, "not an IPv4 address: " + found->get<std::string>());
    }
    if (must_be_multicast != address.is_multicast()) {
        bad_value(key, must_be_multicast ? "not a multicast address" : "a multicast address");
    }
    target = address.to_string();
}

const Json& object_at(const Json& parent, const char* name, const std::string& key)
{
    const Json& value = parent.at(name);
    if (!value.is_object()) {
        bad_value(key, "expected an object");
    }
    return value;
}

void read_service(const Json& entry, const std::string& prefix, Someip_service_settings& service)
{
    if (!entry.is_object()) {
        bad_value(prefix.substr(0, prefix.size() - 1), "expected an object");
    }
    // 0xFFFF belongs to service discovery, 0x0000 is reserved.
    read_number(entry, "service_id", prefix, service.service_id, 0x0001, 0xFFFE);
    // 0xFF means "any version" in a find.
    read_number(entry, "major_version", prefix, service.major_version, 0x00, 0xFE);
    read_number(entry, "minor_version", prefix, service.minor_version, 0, 0xFFFFFFFE);
    read_number(entry, "tcp_port", prefix, service.tcp_port, 0, 0xFFFF);
    read_millis(entry, "request_timeout_ms", prefix, service.request_timeout, 1, 3600 * 1000);
    const auto methods = entry.find("methods");
    if (methods != entry.end()) {
        const std::string methods_key = prefix + "methods";
        if (!methods->is_object()) {
            bad_value(methods_key, "expected an object of binding method id -> wire method id");
        }
        for (const auto& method : methods->items()) {
            std::uint64_t binding_id = 0;
            if (!parse_number_text(method.key(), binding_id) || binding_id > 0xFFFF) {
                bad_value(methods_key, "binding method id is no 16-bit number: " + method.key());
            }
            // Method ids keep bit 15 clear; ids from 0x8000 on are events.
            service.method_ids[static_cast<std::uint16_t>(binding_id)] =
                static_cast<std::uint16_t>(number_in_range(method.value(), methods_key + "." + method.key(), 0, 0x7FFF));
        }
        std::map<std::uint16_t, std::uint16_t> seen;
        for (const auto& mapping : service.method_ids) {
            if (!seen.emplace(mapping.second, mapping.first).second) {
                bad_value(methods_key, "wire method id " + std::to_string(mapping.second) + " is used twice");
            }
        }
    }
}

void apply_manifest(const Json& root, Someip_settings& settings)
{
    if (!root.is_object()) {
        bad_value("(root)", "expected an object");
    }
    const std::string none;
    read_ipv4(root, "interface_address", none, settings.interface_address, false);
    read_millis(root, "request_timeout_ms", none, settings.request_timeout, 1, 3600 * 1000);
    read_number(root, "pool_size", none, settings.pool_size, 1, 256);
    read_number(root, "max_message_size", none, settings.max_message_size, smallest_max_message_size,
                largest_message_size);
    read_number(root, "max_connections", none, settings.max_connections, 1, 4096);
    read_number(root, "max_connections_per_source", none, settings.max_connections_per_source, 1, 4096);
    read_millis(root, "idle_timeout_ms", none, settings.idle_timeout, 1, 3600 * 1000);
    read_millis(root, "receive_timeout_ms", none, settings.receive_timeout, 1, 3600 * 1000);
    read_number(root, "max_requests_per_connection", none, settings.max_requests_per_connection, 1, 65535);
    read_number(root, "max_queued_requests", none, settings.max_queued_requests, 1, 65535);
    read_millis(root, "client_idle_timeout_ms", none, settings.client_idle_timeout, 1, 3600 * 1000);
    read_number(root, "client_id", none, settings.client_id, 0, 0xFFFF);

    if (root.contains("sd")) {
        const Json& sd = object_at(root, "sd", "sd");
        const std::string prefix = "sd.";
        read_ipv4(sd, "multicast_address", prefix, settings.sd_multicast_address, true);
        read_number(sd, "port", prefix, settings.sd_port, 1, 0xFFFF);
        read_millis(sd, "initial_delay_min_ms", prefix, settings.initial_delay_min, 0, 60 * 1000);
        read_millis(sd, "initial_delay_max_ms", prefix, settings.initial_delay_max, 0, 60 * 1000);
        read_number(sd, "repetitions_max", prefix, settings.repetitions_max, 0, 10);
        read_millis(sd, "repetitions_base_delay_ms", prefix, settings.repetitions_base_delay, 1, 60 * 1000);
        read_millis(sd, "cyclic_offer_delay_ms", prefix, settings.cyclic_offer_delay, 1, 3600 * 1000);
        // 0xFFFFFF would mean "forever"; offers here always expire.
        read_number(sd, "ttl_s", prefix, settings.offer_ttl_seconds, 1, 0xFFFFFE);
        read_number(sd, "max_remote_ttl_s", prefix, settings.max_remote_ttl_seconds, 1, 0xFFFFFE);
        read_millis(sd, "find_answer_wait_ms", prefix, settings.find_answer_wait, 0, 60 * 1000);
        read_millis(sd, "search_warning_after_ms", prefix, settings.search_warning_after, 1, 24 * 3600 * 1000);
        read_millis(sd, "search_warning_interval_ms", prefix, settings.search_warning_interval, 1, 24 * 3600 * 1000);
        if (settings.initial_delay_min > settings.initial_delay_max) {
            bad_value("sd.initial_delay_min_ms", "larger than sd.initial_delay_max_ms");
        }
    }

    if (root.contains("services")) {
        const Json& services = object_at(root, "services", "services");
        for (const auto& entry : services.items()) {
            Someip_service_settings& service = settings.services[entry.key()];
            const std::string prefix = "services." + entry.key() + ".";
            read_service(entry.value(), prefix, service);
            if (service.service_id == 0) {
                bad_value(prefix + "service_id", "missing");
            }
        }
    }

    if (root.contains("instances")) {
        const Json& instances = object_at(root, "instances", "instances");
        for (const auto& entry : instances.items()) {
            // 0x0000 and 0xFFFF are reserved ("all instances" in a find).
            settings.instances[entry.key()] =
                static_cast<std::uint16_t>(number_in_range(entry.value(), "instances." + entry.key(), 1, 0xFFFE));
        }
    }
}

}  // namespace

std::uint16_t Someip_service_settings::wire_method_id(std::uint16_t binding_method_id) const
{
    const auto found = method_ids.find(binding_method_id);
    if (found != method_ids.end()) {
        return found->second;
    }
    return static_cast<std::uint16_t>(binding_method_id + 1U);
}

bool Someip_service_settings::binding_method_id(std::uint16_t wire_method_id, std::uint16_t& binding_method_id) const
{
    for (const auto& mapping : method_ids) {
        if (mapping.second == wire_method_id) {
            binding_method_id = mapping.first;
            return true;
        }
    }
    if (wire_method_id == 0 || wire_method_id > 0x7FFF) {
        return false;
    }
    const auto candidate = static_cast<std::uint16_t>(wire_method_id - 1U);
    // A binding id with a table entry of its own does not also travel under id + 1.
    if (method_ids.count(candidate) != 0U) {
        return false;
    }
    binding_method_id = candidate;
    return true;
}

Someip_settings::Someip_settings()
{
    services["zel::persistency::statistics"].service_id = 0x5354;
    // Serves a service that takes 1.2 s, and leaves a DID read room within its clients' wait.
    services["zel::persistency::statistics"].request_timeout = std::chrono::milliseconds(1500);
    services["quon::services::diag::d_17f0::DataIdentifier_FlashTally"].service_id = 0x17F0;
    services["quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance"].service_id = 0x17F2;
    services["quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear"].service_id = 0x17F4;
}

std::chrono::milliseconds Someip_settings::request_timeout_of(const Someip_service_settings& service) const
{
    return service.request_timeout.count() != 0 ? service.request_timeout : request_timeout;
}

const Someip_service_settings& Someip_settings::service(const std::string& service_id_text) const
{
    const auto found = services.find(service_id_text);
    if (found == services.end()) {
        throw std::invalid_argument("service \"" + service_id_text + "\" is not in the deployment manifest");
    }
    return found->second;
}

std::uint16_t Someip_settings::instance_id(const std::string& instance_id_text) const
{
    std::uint64_t number = 0;
    if (parse_number_text(instance_id_text, number)) {
        if (number >= 1 && number <= 0xFFFE) {
            return static_cast<std::uint16_t>(number);
        }
        throw std::invalid_argument("instance id \"" + instance_id_text + "\" is outside 1..0xFFFE");
    }
    const auto found = instances.find(instance_id_text);
    if (found == instances.end()) {
        throw std::invalid_argument("instance id \"" + instance_id_text + "\" is not in the deployment manifest");
    }
    return found->second;
}

Someip_settings load_someip_settings(const std::string& path)
{
    namespace files = flashtally::files;
    Someip_settings settings;
    // A FIFO or a device in place of the manifest is refused at once, never waited for or read without end.
    std::string text;
    files::Read_status status = files::Read_status::read;
    try {
        status = files::read_regular_file(path, files::max_configuration_file_size, files::Symbolic_links::follow,
                                          text);
    } catch (const std::system_error& error) {
        throw std::runtime_error("flashtally_com.json: cannot open " + path + ": " + error.code().message());
    }
    if (status == files::Read_status::missing) {
        return settings;
    }
    if (status != files::Read_status::read) {
        throw std::runtime_error("flashtally_com.json: cannot open " + path + ": " +
                                 files::unread_reason(status, files::max_configuration_file_size));
    }
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception& error) {
        throw std::runtime_error("flashtally_com.json: " + path + " is not valid JSON: " + error.what());
    }
    apply_manifest(root, settings);
    return settings;
}

std::string default_someip_manifest_path() { return std::string(FLASHTALLY_CONFIG_DIR) + "/flashtally_com.json"; }

std::string own_loopback_address()
{
    // 127.1.0.0 and up, from the pid: distinct for processes running at the same time (Linux
    // pids stay below 2^22), never the shared 127.0.0.1.
    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t second = 1U + ((pid >> 16) % 254U);
    return "127." + std::to_string(second) + "." + std::to_string((pid >> 8) & 0xFFU) + "." +
           std::to_string(pid & 0xFFU);
}

std::string address_option(int argc, const char* const* argv, const std::string& fallback)
{
    static const std::string option = "--address";
    std::string value = fallback;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == option) {
            if (index + 1 >= argc) {
                throw std::invalid_argument("--address needs an IPv4 address");
            }
            value = argv[++index];
        } else if (argument.compare(0, option.size() + 1, option + "=") == 0) {
            value = argument.substr(option.size() + 1);
        } else {
            continue;
        }
        std::error_code error;
        const auto address = asio::ip::make_address_v4(value, error);
        if (error || address.is_multicast() || address.is_unspecified()) {
            throw std::invalid_argument("--address: not a usable IPv4 address: " + value);
        }
    }
    return value;
}

}  // namespace runtime
}  // namespace com
}  // namespace tov
