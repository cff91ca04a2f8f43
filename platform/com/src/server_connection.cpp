#include "platform/com/src/server_connection.hpp"

#include "platform/com/src/runtime_logger.hpp"

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <utility>

namespace tov {
namespace com {
namespace someip {

Server_connection::Server_connection(asio::ip::tcp::socket socket, std::size_t max_message_size,
                                     Message_handler on_message, Closed_handler on_closed)
    : socket_(std::move(socket)),
      max_message_size_(max_message_size),
      on_message_(std::move(on_message)),
      on_closed_(std::move(on_closed))
{
}

std::size_t Server_connection::write_limit() const noexcept
{
    // Room for a good number of full-size replies, at least 1 MiB.
    return std::max<std::size_t>(1024U * 1024U, 16U * (max_message_size_ + header_size));
}

void Server_connection::start()
{
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    read_header();
}

void Server_connection::read_header()
{
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_buffer_), [self](const std::error_code& error, std::size_t) {
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        const Header header = decode_header(self->header_buffer_.data());
        if (!length_acceptable(header, self->max_message_size_)) {
            std::error_code ignored;
            const auto peer = self->socket_.remote_endpoint(ignored);
            ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
                << "closed a connection with an untrustworthy header, length"
                << static_cast<std::uint32_t>(header.length) << "from" << peer.address().to_string();
            self->close();
            return;
        }
        self->read_payload(header);
    });
}

void Server_connection::read_payload(const Header& header)
{
    payload_buffer_.resize(header.payload_size());
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(payload_buffer_), [self, header](const std::error_code& error, std::size_t) {
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        std::vector<std::uint8_t> payload;
        payload.swap(self->payload_buffer_);
        self->on_message_(self, header, std::move(payload));
        if (!self->closed_) {
            self->read_header();
        }
    });
}

void Server_connection::send(std::vector<std::uint8_t> message)
{
    auto self = shared_from_this();
    asio::post(socket_.get_executor(), [self, message = std::move(message)]() mutable {
        if (self->closed_) {
            return;
        }
        self->queued_bytes_ += message.size();
        if (self->queued_bytes_ > self->write_limit()) {
            ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
                << "closed a connection whose peer does not read its replies";
            self->close();
            return;
        }
        self->writes_.push_back(std::move(message));
        self->write_next();
    });
}

void Server_connection::write_next()
{
    if (writing_ || writes_.empty() || closed_) {
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writes_.front()), [self](const std::error_code& error, std::size_t) {
        self->writing_ = false;
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close();
            return;
        }
        self->queued_bytes_ -= self->writes_.front().size();
        self->writes_.pop_front();
        self->write_next();
    });
}

void Server_connection::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    writes_.clear();
    queued_bytes_ = 0;
    if (on_closed_) {
        auto handler = std::move(on_closed_);
        on_closed_ = nullptr;
        handler(shared_from_this());
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
