#include "platform/com/src/client_connection.hpp"

#include "platform/com/src/runtime_logger.hpp"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <utility>

namespace tov {
namespace com {
namespace someip {

Client_connection::Client_connection(asio::io_context& io, const asio::ip::tcp::endpoint& server,
                                     const asio::ip::address_v4& local_address,
                                     const runtime::Someip_settings& settings, std::uint16_t client_id,
                                     Lost_handler on_lost)
    : io_(io),
      server_(server),
      local_address_(local_address),
      settings_(settings),
      client_id_(client_id),
      on_lost_(std::move(on_lost)),
      socket_(io)
{
}

std::uint16_t Client_connection::next_session()
{
    // Session ids run 1..0xFFFF; one still pending is skipped.
    for (std::uint32_t tries = 0; tries < 0xFFFFU; ++tries) {
        session_ = session_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(session_ + 1U);
        if (pending_.count(session_) == 0U) {
            return session_;
        }
    }
    return 0;
}

void Client_connection::send(const std::shared_ptr<Pending_call>& call, Header header,
                             const zel::com::runtime::Serialized_payload& payload)
{
    if (state_ == State::closed) {
        call->complete(binding_code::not_available, nullptr);
        return;
    }
    const std::size_t payload_size = payload ? payload->size() : 0U;
    if (payload_size > settings_.max_message_size) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "request not sent: payload above the message size limit"
            << static_cast<std::uint64_t>(payload_size);
        call->complete(binding_code::not_ok, nullptr);
        return;
    }
    const std::uint16_t session = next_session();
    if (session == 0U) {
        call->complete(binding_code::not_ok, nullptr);
        return;
    }
    header.client_id = client_id_;
    header.session_id = session;
    call->service_id = header.service_id;
    call->method_id = header.method_id;
    pending_[session] = call;

    call->timer = std::make_unique<asio::steady_timer>(io_);
    call->timer->expires_after(settings_.request_timeout);
    std::weak_ptr<Client_connection> weak = shared_from_this();
    call->timer->async_wait([weak, session](const std::error_code& error) {
        const auto self = weak.lock();
        if (!error && self) {
            self->time_out(session);
        }
    });

    writes_.push_back(encode_message(header, payload_size != 0U ? payload->data() : nullptr, payload_size));
    if (state_ == State::idle) {
        connect();
    } else if (state_ == State::connected) {
        write_next();
    }
}

void Client_connection::connect()
{
    state_ = State::connecting;
    std::error_code error;
    socket_.open(asio::ip::tcp::v4(), error);
    if (!error) {
        // From the own address, so that the server sees which process calls.
        socket_.bind(asio::ip::tcp::endpoint(local_address_, 0), error);
    }
    if (error) {
        close("cannot open a socket");
        return;
    }
    auto self = shared_from_this();
    socket_.async_connect(server_, [self](const std::error_code& connect_error) {
        if (self->state_ == State::closed) {
            return;
        }
        if (connect_error) {
            self->close("connection refused or failed");
            return;
        }
        std::error_code ignored;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        self->state_ = State::connected;
        self->read_header();
        self->write_next();
    });
}

void Client_connection::write_next()
{
    if (writing_ || writes_.empty() || state_ != State::connected) {
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writes_.front()), [self](const std::error_code& error, std::size_t) {
        self->writing_ = false;
        if (self->state_ == State::closed) {
            return;
        }
        if (error) {
            self->close("connection lost while sending");
            return;
        }
        self->writes_.pop_front();
        self->write_next();
    });
}

void Client_connection::read_header()
{
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_buffer_), [self](const std::error_code& error, std::size_t) {
        if (self->state_ == State::closed) {
            return;
        }
        if (error) {
            self->close("connection lost");
            return;
        }
        const Header header = decode_header(self->header_buffer_.data());
        if (!length_acceptable(header, self->settings_.max_message_size)) {
            self->close("untrustworthy header from the server");
            return;
        }
        self->read_payload(header);
    });
}

void Client_connection::read_payload(const Header& header)
{
    payload_buffer_.resize(header.payload_size());
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(payload_buffer_), [self, header](const std::error_code& error, std::size_t) {
        if (self->state_ == State::closed) {
            return;
        }
        if (error) {
            self->close("connection lost");
            return;
        }
        self->handle_answer(header, std::move(self->payload_buffer_));
        self->payload_buffer_ = {};
        if (self->state_ != State::closed) {
            self->read_header();
        }
    });
}

void Client_connection::handle_answer(const Header& header, std::vector<std::uint8_t> payload)
{
    const bool answer =
        header.message_type == message_type::response || header.message_type == message_type::error;
    const auto found = pending_.find(header.session_id);
    if (!answer || header.protocol_version != protocol_version || header.client_id != client_id_ ||
        found == pending_.end() || found->second->service_id != header.service_id ||
        found->second->method_id != header.method_id) {
        // Late answers of timed-out calls land here too.
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "dropped an answer that matches no pending call, session"
            << static_cast<std::uint32_t>(header.session_id);
        return;
    }
    const std::shared_ptr<Pending_call> call = found->second;
    pending_.erase(found);
    call->complete(binding_code_for(header.message_type, header.return_code),
                   std::make_shared<std::vector<std::uint8_t>>(std::move(payload)));
}

void Client_connection::time_out(std::uint16_t session)
{
    const auto found = pending_.find(session);
    if (found == pending_.end()) {
        return;
    }
    const std::shared_ptr<Pending_call> call = found->second;
    pending_.erase(found);
    call->complete(binding_code::timeout, nullptr);
}

void Client_connection::close(const char* reason)
{
    if (state_ == State::closed) {
        return;
    }
    const bool was_used = state_ != State::idle;
    state_ = State::closed;
    std::error_code ignored;
    socket_.close(ignored);
    writes_.clear();
    std::map<std::uint16_t, std::shared_ptr<Pending_call>> ended;
    ended.swap(pending_);
    if (was_used) {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "connection to" << server_.address().to_string() << static_cast<std::uint32_t>(server_.port())
            << "closed:" << reason;
    }
    if (on_lost_) {
        on_lost_(server_);
    }
    for (auto& call : ended) {
        call.second->complete(binding_code::not_available, nullptr);
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
