#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/message_buffer.hpp"
#include "platform/com/src/pending_call.hpp"
#include "platform/com/src/reader_gate.hpp"
#include "platform/com/src/someip_message.hpp"
#include "platform/com/src/stream_writer.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// The TCP connection of this process to one server endpoint, shared by every call to it.
// Connects on the first call; a failure or loss ends all its calls with 0xFF and the
// connection for good (the next call opens a new one). Closed quietly once it has carried no
// call for client_idle_timeout.
//
// A request is written by the calling thread itself while nothing is queued before it. Its answer
// is read by the thread that waits for it, when that thread asks (read_answer) and nobody else reads
// the connection at the time; otherwise by the I/O thread, which watches the socket all along and
// also ends timeouts and losses. Every call is sent and given its whole timeout, also right after
// one that timed out: a slow server is no silent one.
class Client_connection : public std::enable_shared_from_this<Client_connection> {
public:
    using Clock = std::chrono::steady_clock;
    // unreachable: the connection failed with calls on it (or could not be made), not an idle close.
    using Lost_handler = std::function<void(const std::shared_ptr<Client_connection>&, bool unreachable)>;
    // The connection is made: the server is reachable.
    using Connected_handler = std::function<void(const asio::ip::tcp::endpoint& server)>;

    Client_connection(asio::io_context& io, const asio::ip::tcp::endpoint& server,
                      const asio::ip::address_v4& local_address, const runtime::Someip_settings& settings,
                      std::uint16_t client_id, std::shared_ptr<Reader_gate> reader_gate, Lost_handler on_lost,
                      Connected_handler on_connected);

    Client_connection(const Client_connection&) = delete;
    Client_connection& operator=(const Client_connection&) = delete;

    enum class Sent {
        on_its_way,  // the call ends later: on the I/O thread, or on its caller reading the answer
        end_now,     // the caller ends it at once with the code, outside every lock of the runtime
        closed,      // this connection is closed: the call was not taken
    };

    // Any thread. Sends the request (header without request id) with its timeout.
    Sent send(const std::shared_ptr<Pending_call>& call, Header header,
              const zel::com::runtime::Serialized_payload& payload, std::chrono::milliseconds timeout,
              std::uint8_t& code);
    // The thread that sent the call, before it waits: reads answers (its own and any other that
    // comes) until its call has ended, until, or the call's deadline; returns at once when the
    // connection is not connected or another thread reads it.
    void read_answer(const Pending_call& call, std::uint16_t session, Clock::time_point until);
    // I/O thread.
    void close(const char* reason);
    bool closed() const noexcept { return closed_.load(); }
    const asio::ip::tcp::endpoint& server() const noexcept { return server_; }
    // Entered by every thread that calls read_answer, and left once it no longer holds the connection.
    const std::shared_ptr<Reader_gate>& reader_gate() const noexcept { return reader_gate_; }

private:
    enum class State { idle, connecting, connected, closed };
    // Who reads the socket at the moment; one at a time, as they share in_.
    enum class Reader { none, io, caller };
    enum class Read_outcome { drained, lost, untrustworthy, closed };

    struct Call_entry {
        std::shared_ptr<Pending_call> call;
        std::uint32_t method_key;
        Clock::time_point deadline;
    };

    struct Closing {
        std::map<std::uint16_t, Call_entry> ended;
        bool was_used{false};
        bool was_connected{false};
        // A caller was reading: it closes the socket when it leaves.
        bool socket_left_to_reader{false};
    };

    static std::uint32_t method_key(const Header& header) noexcept
    {
        return (static_cast<std::uint32_t>(header.service_id) << 16) | header.method_id;
    }

    // The caller holds mutex_.
    std::uint16_t next_session();
    void arm_timer(Clock::time_point deadline);

    void connect();
    // Under mutex_, with no operation on the socket: registers it with the I/O context anew, for data alone.
    bool register_for_data_only();
    void write_next();
    // Under mutex_, on any thread: arms the I/O thread's wait for the socket to become readable.
    void watch();
    void on_readable();
    // By the reader of the moment: reads what the socket holds and ends the calls it answers.
    Read_outcome read_available(int descriptor);
    static const char* reason_of(Read_outcome outcome) noexcept;
    void handle_answer(const Header& header, const std::uint8_t* payload);
    void on_timer(std::uint64_t generation);
    void close_later(const char* reason);
    // Under mutex_: false when closed before. Then, outside it, on the I/O thread.
    bool begin_close(Closing& closing);
    void finish_close(Closing& closing, const char* reason);

    asio::io_context& io_;
    asio::ip::tcp::endpoint server_;
    asio::ip::address_v4 local_address_;
    const runtime::Someip_settings& settings_;
    std::uint16_t client_id_;
    std::shared_ptr<Reader_gate> reader_gate_;
    Lost_handler on_lost_;
    Connected_handler on_connected_;
    asio::ip::tcp::socket socket_;
    std::atomic<bool> closed_{false};
    Stream_writer writer_;

    // Guards everything below.
    std::mutex mutex_;
    State state_{State::idle};
    std::uint16_t session_{0};
    std::map<std::uint16_t, Call_entry> pending_;
    Clock::time_point last_used_;
    asio::steady_timer timer_;
    bool timer_armed_{false};
    Clock::time_point armed_for_{};
    std::uint64_t timer_generation_{0};
    Reader reader_{Reader::none};
    // The I/O thread's wait for the socket to become readable is armed.
    bool watching_{false};
    // Closed while a caller read: the caller closes the socket as it leaves.
    bool close_left_to_reader_{false};

    // The reader's of the moment (reader_).
    Message_buffer in_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
