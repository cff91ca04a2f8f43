#pragma once

#include "platform/com/src/someip_message.hpp"

#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// One accepted TCP connection of a provided instance: frames requests by the length
// field and writes replies in order. A header it cannot trust closes this connection only.
class Server_connection : public std::enable_shared_from_this<Server_connection> {
public:
    // Called on the I/O thread for each framed message.
    using Message_handler =
        std::function<void(const std::shared_ptr<Server_connection>&, const Header&, std::vector<std::uint8_t>)>;
    using Closed_handler = std::function<void(const std::shared_ptr<Server_connection>&)>;

    Server_connection(asio::ip::tcp::socket socket, std::size_t max_message_size, Message_handler on_message,
                      Closed_handler on_closed);

    Server_connection(const Server_connection&) = delete;
    Server_connection& operator=(const Server_connection&) = delete;

    // I/O thread.
    void start();
    void close();

    // Any thread: queued on the I/O thread; dropped once the connection is closed. A peer
    // that lets more than the write limit pile up (it does not read) is disconnected.
    void send(std::vector<std::uint8_t> message);

private:
    void read_header();
    void read_payload(const Header& header);
    void write_next();
    std::size_t write_limit() const noexcept;

    asio::ip::tcp::socket socket_;
    std::size_t max_message_size_;
    Message_handler on_message_;
    Closed_handler on_closed_;
    bool closed_{false};
    std::array<std::uint8_t, header_size> header_buffer_{};
    std::vector<std::uint8_t> payload_buffer_;
    std::deque<std::vector<std::uint8_t>> writes_;
    std::size_t queued_bytes_{0};
    bool writing_{false};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
