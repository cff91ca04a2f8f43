#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/pending_call.hpp"
#include "platform/com/src/someip_message.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// The TCP connection of this process to one server endpoint, shared by every call to it.
// Connects on the first call; a failure or loss ends all its calls with 0xFF and the
// connection for good (the next call opens a new one). I/O thread only.
class Client_connection : public std::enable_shared_from_this<Client_connection> {
public:
    using Lost_handler = std::function<void(const asio::ip::tcp::endpoint&)>;

    Client_connection(asio::io_context& io, const asio::ip::tcp::endpoint& server,
                      const asio::ip::address_v4& local_address, const runtime::Someip_settings& settings,
                      std::uint16_t client_id, Lost_handler on_lost);

    Client_connection(const Client_connection&) = delete;
    Client_connection& operator=(const Client_connection&) = delete;

    // Sends the request (header without request id) and starts the call's timeout.
    void send(const std::shared_ptr<Pending_call>& call, Header header,
              const zel::com::runtime::Serialized_payload& payload);
    void close(const char* reason);
    bool closed() const noexcept { return state_ == State::closed; }
    std::size_t pending_calls() const noexcept { return pending_.size(); }

private:
    enum class State { idle, connecting, connected, closed };

    void connect();
    std::uint16_t next_session();
    void write_next();
    void read_header();
    void read_payload(const Header& header);
    void handle_answer(const Header& header, std::vector<std::uint8_t> payload);
    void time_out(std::uint16_t session);

    asio::io_context& io_;
    asio::ip::tcp::endpoint server_;
    asio::ip::address_v4 local_address_;
    const runtime::Someip_settings& settings_;
    std::uint16_t client_id_;
    Lost_handler on_lost_;
    asio::ip::tcp::socket socket_;
    State state_{State::idle};
    std::uint16_t session_{0};
    std::map<std::uint16_t, std::shared_ptr<Pending_call>> pending_;
    std::deque<std::vector<std::uint8_t>> writes_;
    bool writing_{false};
    std::array<std::uint8_t, header_size> header_buffer_{};
    std::vector<std::uint8_t> payload_buffer_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
