#pragma once

#include "doip/doip_codec_if.hpp"
#include "doip/doip_server_if.hpp"
#include "doip/doip_server_settings.hpp"
#include "doip/routing_table_if.hpp"
#include "doip/tester_connection.hpp"
#include "doip/uds_server_if.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace flashtally {
namespace doip {

// Lives on the I/O thread of io, which outlives it. The socket slots hold testers with routing activation; a
// connection waits for its activation in a bounded pool of its own, where the oldest gives way to a newcomer, so
// connections that never activate cannot lock a tester out, and a tester can still be told that all slots are taken.
class Doip_server final : public Doip_server_if, private Connection_owner_if {
public:
    Doip_server(asio::io_context& io, Doip_server_settings settings, std::shared_ptr<const Doip_codec_if> codec,
                std::unique_ptr<Routing_table_if> routing, std::shared_ptr<Uds_server_if> uds);
    ~Doip_server() override;
    Doip_server(const Doip_server&) = delete;
    Doip_server& operator=(const Doip_server&) = delete;

    void start() override;
    void stop() override;
    std::uint16_t port() const override;

private:
    // A routing activation waiting for the alive checks of other connections.
    struct Alive_check {
        Alive_check(asio::io_context& io, std::shared_ptr<Tester_connection> requester,
                    Routing_activation_request request)
            : requester(std::move(requester)), request(request), timer(io)
        {
        }
        std::shared_ptr<Tester_connection> requester;
        Routing_activation_request request;
        std::set<Connection_id> waiting;
        asio::steady_timer timer;
    };

    void routing_activation(const std::shared_ptr<Tester_connection>& connection,
                            const Routing_activation_request& request) override;
    void alive_check_answered(Connection_id connection) override;
    boost::optional<std::uint16_t> registered_source(Connection_id connection) const override;
    void connection_closed(Connection_id connection) override;

    void decide(const std::shared_ptr<Tester_connection>& connection, const Routing_activation_request& request,
                bool alive_checked);
    void finish_alive_check(const std::shared_ptr<Alive_check>& check);
    void accept();
    void admit(asio::ip::tcp::socket socket);
    // Closes the oldest connection without routing activation when the pool, or the address's share of it, is full.
    void make_room_for_unactivated(const asio::ip::address& source);
    void receive_datagram();
    void handle_datagram(std::size_t size);

    asio::io_context& io_;
    Doip_server_settings settings_;
    std::shared_ptr<const Doip_codec_if> codec_;
    std::unique_ptr<Routing_table_if> routing_;
    std::shared_ptr<Uds_server_if> uds_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::udp::socket udp_socket_;
    asio::ip::udp::endpoint datagram_sender_;
    std::vector<std::uint8_t> datagram_;
    bool running_{false};
    Connection_id next_id_{1};
    std::map<Connection_id, std::shared_ptr<Tester_connection>> connections_;
    std::vector<std::shared_ptr<Alive_check>> alive_checks_;
};

}  // namespace doip
}  // namespace flashtally
