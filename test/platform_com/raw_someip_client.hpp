#pragma once

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flashtally {
namespace test {

// A SOME/IP message built byte by byte, independent of the runtime's codec.
std::vector<std::uint8_t> raw_message(std::uint16_t service_id, std::uint16_t method_id, std::uint16_t client_id,
                                      std::uint16_t session_id, std::uint8_t protocol_version,
                                      std::uint8_t interface_version, std::uint8_t message_type,
                                      std::uint8_t return_code, const std::vector<std::uint8_t>& payload = {});

// Polls the condition every 5 ms; false when it did not hold within the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A plain TCP client that speaks raw bytes to a SOME/IP server.
class Raw_someip_client {
public:
    Raw_someip_client(const std::string& local_address, const std::string& server_address, std::uint16_t port);
    ~Raw_someip_client();

    Raw_someip_client(const Raw_someip_client&) = delete;
    Raw_someip_client& operator=(const Raw_someip_client&) = delete;

    void send(const std::vector<std::uint8_t>& bytes);
    // One whole message (header and payload); none when the timeout passes or the server closes.
    boost::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds timeout);
    // True when the server closed the connection within the timeout.
    bool closed_by_server(std::chrono::milliseconds timeout);
    // Ends both directions at once; a send blocked in another thread returns with an error.
    void shut_down();

private:
    bool read_exactly(std::uint8_t* out, std::size_t size, std::chrono::steady_clock::time_point deadline);

    int fd_{-1};
    bool eof_{false};
};

}  // namespace test
}  // namespace flashtally
