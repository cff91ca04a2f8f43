#pragma once

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// Writes whole messages to one connected socket, in order, from any thread: straight from the
// writing thread while nothing is queued before (no hand-over to the I/O thread), else queued and
// written by the I/O thread. The owner serialises attach, detach and the I/O thread's part.
class Stream_writer {
public:
    enum class Outcome {
        written,     // all of it is with the socket
        queued,      // behind others; the I/O thread writes it
        start_io,    // the socket took part or none of it: the owner starts write_front on the I/O thread
        failed,      // the socket is broken
        over_limit,  // too much is queued already (the peer does not read); nothing was taken
        detached,    // not connected (yet, or any more); nothing was taken
    };
    // Called on the I/O thread after each asynchronous write; more says whether the queue holds more.
    using Written = std::function<void(const std::error_code&, bool more)>;

    explicit Stream_writer(std::size_t byte_limit) : byte_limit_(byte_limit) {}

    Stream_writer(const Stream_writer&) = delete;
    Stream_writer& operator=(const Stream_writer&) = delete;

    // Any thread.
    Outcome write(std::vector<std::uint8_t> message);
    // Queues without writing, before the socket is connected.
    void queue(std::vector<std::uint8_t> message);
    // Messages not yet fully written.
    std::size_t unsent() const noexcept { return unsent_.load(); }

    // The socket is usable from now on (its descriptor), or no longer; detaching drops the queue.
    void attach(int descriptor);
    void detach();
    bool has_queued();

    // I/O thread: one asynchronous write of the front message; then is called when it ends.
    // The caller keeps the owner (and so this writer) alive through then.
    void write_front(asio::ip::tcp::socket& socket, Written then);

private:
    const std::size_t byte_limit_;
    std::mutex mutex_;
    int descriptor_{-1};
    std::deque<std::vector<std::uint8_t>> queue_;
    std::size_t offset_{0};
    std::size_t queued_bytes_{0};
    std::atomic<std::size_t> unsent_{0};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
