#pragma once

#include "platform/com/runtime/runtime_if.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tov {
namespace com {
namespace runtime {

// How one service interface (named by its service-id text) appears on the wire.
struct Someip_service_settings {
    std::uint16_t service_id{0};
    std::uint8_t major_version{1};
    std::uint32_t minor_version{0};
    // Binding method id -> wire method id; a method missing here travels as its binding id + 1.
    std::map<std::uint16_t, std::uint16_t> method_ids;
    // TCP port a provided instance listens on; 0 picks an ephemeral port.
    std::uint16_t tcp_port{0};
    // A call to this service without an answer by then ends with the timeout code; 0 takes the
    // runtime's request_timeout.
    std::chrono::milliseconds request_timeout{0};

    std::uint16_t wire_method_id(std::uint16_t binding_method_id) const;
    // False when no binding method travels under the wire id.
    bool binding_method_id(std::uint16_t wire_method_id, std::uint16_t& binding_method_id) const;
};

// The largest max_message_size a manifest may set: no payload the runtime accepts or sends is longer.
constexpr std::size_t largest_message_size = 16 * 1024 * 1024;

// Every value of the deployment manifest (flashtally_com.json), with its default.
struct Someip_settings {
    // Own IPv4 address: TCP endpoints, the SD unicast socket and the multicast interface.
    std::string interface_address{"127.0.0.1"};
    std::string sd_multicast_address{"224.244.224.245"};
    std::uint16_t sd_port{30490};

    // Offer phases: a random initial wait, repetitions with doubling delay, then cyclic offers.
    std::chrono::milliseconds initial_delay_min{10};
    std::chrono::milliseconds initial_delay_max{50};
    std::uint32_t repetitions_max{3};
    std::chrono::milliseconds repetitions_base_delay{30};
    std::chrono::milliseconds cyclic_offer_delay{1000};
    // Lifetime of an offer (and of a find) in seconds, as announced on the wire.
    std::uint32_t offer_ttl_seconds{3};
    // Longest lifetime granted to a remote offer, whatever TTL it announces: offers are renewed
    // cyclically, so an offer that claims to live forever cannot hold a table entry for good.
    std::uint32_t max_remote_ttl_seconds{30};
    // The first lookup of an instance waits this long for the answer to its FindService; 0 answers at once.
    std::chrono::milliseconds find_answer_wait{200};
    // A process searching this long for a service without finding it tells the operator, and again at most
    // once an interval while it lasts.
    std::chrono::milliseconds search_warning_after{30000};
    std::chrono::milliseconds search_warning_interval{600000};

    // A call without an answer by then ends with the timeout code (unless its service has its own). The
    // diagnostic clients' wait for a DID: twice the statistics service's timeout (a read may queue behind a
    // call in progress) and a second for the rest, still within a UDS tester's P2* of 5 s.
    std::chrono::milliseconds request_timeout{4000};
    std::size_t pool_size{4};
    // Largest payload accepted or sent; a header announcing more closes its connection.
    std::size_t max_message_size{64 * 1024};
    // Accepted TCP connections per provided instance, and of those per source address. A newcomer
    // beyond either limit takes the place of the connection idle the longest.
    std::size_t max_connections{32};
    std::size_t max_connections_per_source{8};
    // A provided instance closes a connection that sent nothing and awaits nothing this long, and one
    // whose message has not arrived whole within the receive timeout.
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds receive_timeout{5000};
    // Requests of one connection in processing or with their answer still unsent; the connection is
    // not read beyond that. Requests of one provided instance in processing: a connection is not read
    // beyond that unless it has none of its own.
    std::size_t max_requests_per_connection{16};
    std::size_t max_queued_requests{64};
    // This process's connection to a server is closed once it has carried no call this long.
    std::chrono::milliseconds client_idle_timeout{10000};
    // Client id of this process's requests; 0 derives one from the process id.
    std::uint16_t client_id{0};

    // Service-id text -> wire settings. Defaults hold the system's three interfaces.
    std::map<std::string, Someip_service_settings> services;
    // Instance-id texts that are not numbers -> SOME/IP instance id.
    std::map<std::string, std::uint16_t> instances;

    Someip_settings();

    // Throws std::invalid_argument naming the text when the service or instance is not deployed.
    const Someip_service_settings& service(const std::string& service_id_text) const;
    std::uint16_t instance_id(const std::string& instance_id_text) const;
    // The service's own request timeout, else the runtime's.
    std::chrono::milliseconds request_timeout_of(const Someip_service_settings& service) const;
};

// Reads the manifest. A missing file or missing keys keep the defaults; a file that is
// not JSON or holds a bad value throws std::runtime_error naming the key.
Someip_settings load_someip_settings(const std::string& path);

// Path of the installed manifest: FLASHTALLY_CONFIG_DIR/flashtally_com.json.
std::string default_someip_manifest_path();

// Starts a SOME/IP runtime (I/O thread, method pool, service discovery) on the settings.
// Throws std::runtime_error when a socket cannot be opened.
std::shared_ptr<Runtime_if> make_someip_runtime(const Someip_settings& settings);

// An address of 127.0.0.0/8 of this process's own (from its pid, never 127.0.0.1), so that
// several client-only tools run side by side.
std::string own_loopback_address();

// The value of "--address <a>" or "--address=<a>" in the arguments, else the fallback.
// Throws std::invalid_argument for an option without a value or a value that is no IPv4 address.
std::string address_option(int argc, const char* const* argv, const std::string& fallback);

}  // namespace runtime
}  // namespace com
}  // namespace tov
