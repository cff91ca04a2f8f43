#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/message_buffer.hpp"
#include "platform/com/src/request_load.hpp"
#include "platform/com/src/someip_message.hpp"
#include "platform/com/src/stream_writer.hpp"

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tov {
namespace com {
namespace someip {

class Request_ticket;

// One accepted TCP connection of a provided instance: frames requests by the length field and
// writes replies in order. A header it cannot trust closes this connection only.
//
// Reading stops while the connection has max_requests_per_connection requests in processing or
// answered but unsent, or while the instance has max_queued_requests in processing and this
// connection has one of its own; it goes on once a request ends.
class Server_connection : public std::enable_shared_from_this<Server_connection> {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the I/O thread for each framed message.
    using Message_handler =
        std::function<void(const std::shared_ptr<Server_connection>&, const Header&, std::vector<std::uint8_t>)>;
    using Closed_handler = std::function<void(const std::shared_ptr<Server_connection>&)>;

    Server_connection(asio::ip::tcp::socket socket, const runtime::Someip_settings& settings,
                      std::shared_ptr<Request_load> load, Message_handler on_message, Closed_handler on_closed);

    Server_connection(const Server_connection&) = delete;
    Server_connection& operator=(const Server_connection&) = delete;

    // I/O thread.
    void start();
    // The reason, if given, is logged.
    void close(const char* reason = nullptr);
    // Reads again if it stopped for want of room.
    void resume();
    // Why the connection is to be closed now (idle too long, a message not arrived whole in time), or null.
    const char* overdue(Clock::time_point now) const;
    // Without a request in processing: a connection that may make room for a newcomer. A reply being written
    // is waited for: once its peer may have the answer, the connection is idle.
    bool evictable() const
    {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        return in_processing_.load() == 0U;
    }
    Clock::time_point last_message() const noexcept { return last_message_; }
    const asio::ip::address& source() const noexcept { return source_; }

    // I/O thread, from the message handler: the request is in processing until it is answered or the ticket goes.
    std::shared_ptr<Request_ticket> begin_request();

    // Any thread. Written at once when nothing is queued before it; dropped once the connection is
    // closed. A peer that lets more than the write limit pile up (it does not read) is disconnected.
    void send(std::vector<std::uint8_t> message);
    // Any thread: the reply of the ticket's request, which ends with it in one step for evictable().
    void send_reply(std::vector<std::uint8_t> message, Request_ticket& ticket);
    bool closed() const noexcept { return closed_.load(); }
    // Any thread: by the ticket.
    void end_request();

private:
    bool room() const noexcept;
    void process();
    void read_more();
    void write_next();
    void close_later(const char* reason);

    asio::ip::tcp::socket socket_;
    const runtime::Someip_settings& settings_;
    std::shared_ptr<Request_load> load_;
    Message_handler on_message_;
    Closed_handler on_closed_;
    asio::ip::address source_;
    std::atomic<bool> closed_{false};

    // I/O thread only.
    Message_buffer in_;
    bool shut_{false};
    Clock::time_point last_message_;
    Clock::time_point partial_since_{};
    bool partial_{false};

    // Requests handed to the binding and not ended: any thread.
    std::atomic<std::size_t> in_processing_{0};
    // Held while a reply is written and its request ended.
    mutable std::mutex reply_mutex_;
    // Written by the I/O thread, read by the threads that end requests.
    std::atomic<bool> paused_{false};
    std::atomic<bool> resume_posted_{false};
    Stream_writer writer_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
