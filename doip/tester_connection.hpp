#pragma once

#include "doip/doip_codec_if.hpp"
#include "doip/doip_server_settings.hpp"
#include "doip/doip_stream_decoder.hpp"
#include "doip/routing_table_if.hpp"
#include "doip/uds_server_if.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace flashtally {
namespace doip {

class Tester_connection;

// What a connection asks of the server that owns it.
class Connection_owner_if {
public:
    virtual ~Connection_owner_if() = default;
    // Decides the request with the other connections; answers with Tester_connection::activation_decided.
    virtual void routing_activation(const std::shared_ptr<Tester_connection>& connection,
                                    const Routing_activation_request& request) = 0;
    virtual void alive_check_answered(Connection_id connection) = 0;
    virtual boost::optional<std::uint16_t> registered_source(Connection_id connection) const = 0;
    // Called once, when the connection has closed.
    virtual void connection_closed(Connection_id connection) = 0;
};

// One tester's TCP connection: the byte stream split into messages, the inactivity timers, diagnostic messages
// acknowledged and handed to the UDS server one at a time, and everything sent in order. Lives on the I/O thread.
class Tester_connection : public std::enable_shared_from_this<Tester_connection> {
public:
    Tester_connection(asio::ip::tcp::socket socket, Connection_id id, const Doip_server_settings& settings,
                      const Doip_codec_if& codec, Uds_server_if& uds, Connection_owner_if& owner);

    void start();
    // Closes at once; the owner hears of it.
    void close(const std::string& reason);

    Connection_id id() const { return id_; }
    bool open() const { return state_ != State::closed; }
    const std::string& peer() const { return peer_; }
    const asio::ip::address& peer_address() const { return peer_address_; }

    // The owner's answer to routing_activation.
    void activation_decided(std::uint16_t tester, std::uint8_t code);
    // Asks the tester whether it is still there; the answer goes to the owner.
    void send_alive_check();

private:
    enum class State { open, closing, closed };

    void read();
    void received(std::size_t size);
    void handle(Doip_message message);
    void handle_diagnostic_message(const Doip_message& message);
    void next_request();
    void send(std::vector<std::uint8_t> frame);
    void write_next();
    // Sends what is queued, then closes.
    void close_after_sending(const std::string& reason);
    void arm_inactivity_timer(std::chrono::milliseconds duration);

    asio::ip::tcp::socket socket_;
    Connection_id id_;
    const Doip_server_settings& settings_;
    const Doip_codec_if& codec_;
    Uds_server_if& uds_;
    Connection_owner_if& owner_;
    asio::ip::address peer_address_;
    std::string peer_;
    Doip_stream_decoder decoder_;
    State state_{State::open};
    std::string close_reason_;
    std::uint8_t version_;
    std::array<std::uint8_t, 4096> read_buffer_{};
    asio::steady_timer inactivity_timer_;
    bool activated_{false};
    // Messages that arrived while a routing activation waits for alive checks, handled after it in order.
    bool activation_pending_{false};
    std::deque<Doip_message> held_;
    struct Request {
        std::uint16_t tester;
        std::vector<std::uint8_t> user_data;
    };
    std::deque<Request> requests_;
    bool request_running_{false};
    std::deque<std::vector<std::uint8_t>> unsent_;
    std::size_t unsent_bytes_{0};
    bool writing_{false};
};

}  // namespace doip
}  // namespace flashtally
