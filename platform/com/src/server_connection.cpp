#include "platform/com/src/server_connection.hpp"

#include "platform/com/src/request_ticket.hpp"
#include "platform/com/src/runtime_logger.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <utility>

namespace tov {
namespace com {
namespace someip {
namespace {

// Room for a good number of full-size replies, at least 1 MiB.
std::size_t write_limit(const runtime::Someip_settings& settings)
{
    return std::max<std::size_t>(1024U * 1024U, 16U * (settings.max_message_size + header_size));
}

}  // namespace

Server_connection::Server_connection(asio::ip::tcp::socket socket, const runtime::Someip_settings& settings,
                                     std::shared_ptr<Request_load> load, Message_handler on_message,
                                     Closed_handler on_closed)
    : socket_(std::move(socket)),
      settings_(settings),
      load_(std::move(load)),
      on_message_(std::move(on_message)),
      on_closed_(std::move(on_closed)),
      last_message_(Clock::now()),
      writer_(write_limit(settings))
{
    std::error_code ignored;
    source_ = socket_.remote_endpoint(ignored).address();
}

void Server_connection::start()
{
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    writer_.attach(socket_.native_handle());
    read_more();
}

bool Server_connection::room() const noexcept
{
    const std::size_t own = in_processing_.load();
    return own + writer_.unsent() < settings_.max_requests_per_connection && (own == 0U || !load_->full());
}

std::shared_ptr<Request_ticket> Server_connection::begin_request()
{
    ++in_processing_;
    return std::make_shared<Request_ticket>(weak_from_this(), load_);
}

void Server_connection::end_request()
{
    --in_processing_;
    // Pairs with the second look after pausing: one of the two sees the other's change.
    if (paused_ && !resume_posted_.exchange(true)) {
        auto self = shared_from_this();
        asio::post(socket_.get_executor(), [self] {
            self->resume_posted_ = false;
            self->resume();
        });
    }
}

void Server_connection::resume()
{
    if (!paused_ || closed_) {
        return;
    }
    paused_ = false;
    load_->waiting(-1);
    process();
}

void Server_connection::read_more()
{
    auto self = shared_from_this();
    socket_.async_read_some(in_.prepare(), [self](const std::error_code& error, std::size_t size) {
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        self->in_.commit(size);
        self->process();
    });
}

void Server_connection::process()
{
    const Clock::time_point now = Clock::now();
    Header header;
    Message_buffer::Front front = Message_buffer::Front::incomplete;
    while ((front = in_.front(settings_.max_message_size, header)) == Message_buffer::Front::complete) {
        if (!room()) {
            paused_ = true;
            load_->waiting(+1);
            // A request may have ended between the first look and the pause.
            if (!room()) {
                partial_ = false;
                return;
            }
            paused_ = false;
            load_->waiting(-1);
        }
        std::vector<std::uint8_t> payload(in_.payload(), in_.payload() + header.payload_size());
        in_.pop(header);
        last_message_ = now;
        partial_ = false;
        on_message_(shared_from_this(), header, std::move(payload));
        if (closed_) {
            return;
        }
    }
    if (front == Message_buffer::Front::untrustworthy) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "closed a connection with an untrustworthy header, length"
            << static_cast<std::uint32_t>(header.length) << "from" << source_.to_string();
        close();
        return;
    }
    if (!in_.empty() && !partial_) {
        partial_ = true;
        partial_since_ = now;
    }
    read_more();
}

const char* Server_connection::overdue(Clock::time_point now) const
{
    if (partial_ && now - partial_since_ > settings_.receive_timeout) {
        return "message not received whole in time";
    }
    if (!partial_ && in_processing_.load() == 0U && now - last_message_ > settings_.idle_timeout) {
        return "idle";
    }
    return nullptr;
}

void Server_connection::send(std::vector<std::uint8_t> message)
{
    if (closed_) {
        return;
    }
    switch (writer_.write(std::move(message))) {
    case Stream_writer::Outcome::written:
    case Stream_writer::Outcome::queued:
    case Stream_writer::Outcome::detached:
        return;
    case Stream_writer::Outcome::start_io: {
        auto self = shared_from_this();
        asio::post(socket_.get_executor(), [self] { self->write_next(); });
        return;
    }
    case Stream_writer::Outcome::over_limit:
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "closed a connection whose peer does not read its replies";
        close_later(nullptr);
        return;
    case Stream_writer::Outcome::failed:
        close_later(nullptr);
        return;
    }
}

void Server_connection::send_reply(std::vector<std::uint8_t> message, Request_ticket& ticket)
{
    std::lock_guard<std::mutex> lock(reply_mutex_);
    send(std::move(message));
    ticket.end();
}

void Server_connection::close_later(const char* reason)
{
    // Nothing is sent or processed for the connection from now on; the socket closes on the I/O thread.
    closed_ = true;
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, reason] { self->close(reason); });
}

void Server_connection::write_next()
{
    auto self = shared_from_this();
    writer_.write_front(socket_, [self](const std::error_code& error, bool more) {
        if (self->shut_) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        if (more) {
            self->write_next();
        }
        self->resume();
    });
}

void Server_connection::close(const char* reason)
{
    if (shut_) {
        return;
    }
    shut_ = true;
    closed_ = true;
    if (reason != nullptr) {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "closed a connection from" << source_.to_string() << ":" << reason;
    }
    // No thread writes to the descriptor from here on; the queue goes before the socket's close,
    // on this thread, so no asynchronous write can still use it.
    writer_.detach();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    in_.release();
    partial_ = false;
    if (paused_) {
        paused_ = false;
        load_->waiting(-1);
    }
    if (on_closed_) {
        auto handler = std::move(on_closed_);
        on_closed_ = nullptr;
        handler(shared_from_this());
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
