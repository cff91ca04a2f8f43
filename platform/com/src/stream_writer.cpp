#include "platform/com/src/stream_writer.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace tov {
namespace com {
namespace someip {

Stream_writer::Outcome Stream_writer::write(std::vector<std::uint8_t> message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (descriptor_ < 0) {
        return Outcome::detached;
    }
    if (!queue_.empty()) {
        if (queued_bytes_ + message.size() > byte_limit_) {
            return Outcome::over_limit;
        }
        queued_bytes_ += message.size();
        queue_.push_back(std::move(message));
        ++unsent_;
        return Outcome::queued;
    }
    const ssize_t sent = ::send(descriptor_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0 && static_cast<std::size_t>(sent) == message.size()) {
        return Outcome::written;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return Outcome::failed;
    }
    offset_ = sent > 0 ? static_cast<std::size_t>(sent) : 0U;
    queued_bytes_ = message.size() - offset_;
    queue_.push_back(std::move(message));
    ++unsent_;
    return Outcome::start_io;
}

void Stream_writer::queue(std::vector<std::uint8_t> message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queued_bytes_ += message.size();
    queue_.push_back(std::move(message));
    ++unsent_;
}

void Stream_writer::attach(int descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_ = descriptor;
}

void Stream_writer::detach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_ = -1;
    queue_.clear();
    offset_ = 0;
    queued_bytes_ = 0;
    unsent_ = 0;
}

bool Stream_writer::has_queued()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
}

void Stream_writer::write_front(asio::ip::tcp::socket& socket, Written then)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (descriptor_ < 0 || queue_.empty()) {
        return;
    }
    // The deque keeps its elements in place while other threads append.
    const std::vector<std::uint8_t>& front = queue_.front();
    socket.async_write_some(asio::buffer(front.data() + offset_, front.size() - offset_),
                            [this, then = std::move(then)](const std::error_code& error, std::size_t size) {
                                bool more = false;
                                {
                                    std::lock_guard<std::mutex> guard(mutex_);
                                    if (descriptor_ < 0) {
                                        return;  // detached meanwhile
                                    }
                                    if (!error) {
                                        offset_ += size;
                                        queued_bytes_ -= size;
                                        if (offset_ == queue_.front().size()) {
                                            queue_.pop_front();
                                            offset_ = 0;
                                            --unsent_;
                                        }
                                        more = !queue_.empty();
                                    }
                                }
                                then(error, more);
                            });
}

}  // namespace someip
}  // namespace com
}  // namespace tov
