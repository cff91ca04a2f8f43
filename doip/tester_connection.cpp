#include "doip/tester_connection.hpp"

#include "doip/hex_text.hpp"
#include "platform/log/logging.hpp"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <utility>

namespace flashtally {
namespace doip {

namespace {

// Messages kept while a routing activation waits for alive checks; a tester that sends more is not well-behaved.
constexpr std::size_t max_held_messages = 16;
// How long queued frames may take to leave before a closing connection is cut.
constexpr std::chrono::milliseconds closing_grace{1000};

asio::ip::tcp::endpoint remote_endpoint(const asio::ip::tcp::socket& socket)
{
    std::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? asio::ip::tcp::endpoint() : endpoint;
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint)
{
    if (endpoint == asio::ip::tcp::endpoint()) {
        return "unknown peer";
    }
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

Tester_connection::Tester_connection(asio::ip::tcp::socket socket, Connection_id id,
                                     const Doip_server_settings& settings, const Doip_codec_if& codec,
                                     Uds_server_if& uds, Connection_owner_if& owner)
    : socket_(std::move(socket)), id_(id), settings_(settings), codec_(codec), uds_(uds), owner_(owner),
      peer_address_(remote_endpoint(socket_).address()), peer_(endpoint_text(remote_endpoint(socket_))),
      decoder_(codec), version_(settings.protocol_version),
      inactivity_timer_(socket_.get_executor())
{
}

void Tester_connection::start()
{
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    ara::log::LogInfo() << "Tester connected from" << peer_;
    arm_inactivity_timer(settings_.initial_inactivity);
    read();
}

void Tester_connection::read()
{
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(read_buffer_), [self](const std::error_code& error, std::size_t size) {
        if (self->state_ != State::open) {
            return;
        }
        if (error) {
            self->close(error == asio::error::eof ? "closed by the tester" : "receive failed: " + error.message());
            return;
        }
        self->received(size);
        if (self->state_ == State::open) {
            self->read();
        }
    });
}

void Tester_connection::received(std::size_t size)
{
    if (activated_) {
        arm_inactivity_timer(settings_.general_inactivity);
    }
    for (Stream_event& event : decoder_.feed(read_buffer_.data(), size)) {
        if (state_ != State::open) {
            return;
        }
        if (event.kind == Stream_event::Kind::refused_header) {
            const Header_check& check = event.check;
            ara::log::LogWarn() << "Generic negative acknowledge" << hex8(check.nack_code) << "to" << peer_
                                << "for payload type" << hex16(check.header.payload_type) << "length"
                                << static_cast<std::uint64_t>(check.header.payload_length);
            send(codec_.generic_nack(version_, check.nack_code));
            if (check.action == Header_check::Action::close) {
                close_after_sending("malformed header");
            }
            continue;
        }
        version_ = event.message.header.version;
        if (event.message.header.payload_type == payload_type::alive_check_response) {
            // May answer another connection's routing activation, so it never waits behind one.
            owner_.alive_check_answered(id_);
        } else if (activation_pending_) {
            if (held_.size() >= max_held_messages) {
                close("too many messages during a routing activation");
                return;
            }
            held_.push_back(std::move(event.message));
        } else {
            handle(std::move(event.message));
        }
    }
}

void Tester_connection::handle(Doip_message message)
{
    try {
        switch (message.header.payload_type) {
            case payload_type::routing_activation_request:
                activation_pending_ = true;
                owner_.routing_activation(shared_from_this(), codec_.decode_routing_activation(message.payload));
                break;
            case payload_type::alive_check_request:
                send(codec_.alive_check_response(version_, settings_.identity.logical_address));
                break;
            case payload_type::diagnostic_message:
                handle_diagnostic_message(message);
                break;
            default:
                // A tester's generic negative acknowledge: nothing to answer.
                ara::log::LogDebug() << "Ignored payload type" << hex16(message.header.payload_type) << "from"
                                     << peer_;
                break;
        }
    } catch (const std::exception& error) {
        close(std::string("malformed message: ") + error.what());
    }
}

void Tester_connection::handle_diagnostic_message(const Doip_message& message)
{
    Diagnostic_message diagnostic = codec_.decode_diagnostic_message(message.payload);
    const auto answer = [&](std::uint8_t code) {
        send(codec_.diagnostic_ack(version_, diagnostic.target_address, diagnostic.source_address, code));
    };
    const auto registered = owner_.registered_source(id_);
    if (!registered || *registered != diagnostic.source_address) {
        ara::log::LogWarn() << "Diagnostic message from" << peer_ << "with source address"
                            << hex16(diagnostic.source_address) << "without routing activation";
        answer(diagnostic_code::invalid_source_address);
        close_after_sending("diagnostic message from a source address without routing activation");
        return;
    }
    if (diagnostic.target_address != settings_.identity.logical_address) {
        answer(diagnostic_code::unknown_target_address);
        return;
    }
    if (requests_.size() >= settings_.max_queued_requests) {
        answer(diagnostic_code::out_of_memory);
        return;
    }
    answer(diagnostic_code::acknowledged);
    requests_.push_back(Request{diagnostic.source_address, std::move(diagnostic.user_data)});
    next_request();
}

void Tester_connection::next_request()
{
    if (request_running_ || requests_.empty() || state_ != State::open) {
        return;
    }
    Request request = std::move(requests_.front());
    requests_.pop_front();
    request_running_ = true;
    ara::log::LogDebug() << "UDS request from" << hex16(request.tester) + ":" << hex_bytes(request.user_data);
    std::weak_ptr<Tester_connection> weak = shared_from_this();
    const std::uint16_t tester = request.tester;
    uds_.handle(
        request.user_data,
        [weak, tester](const std::vector<std::uint8_t>& response) {
            if (const auto self = weak.lock()) {
                ara::log::LogDebug() << "UDS response to" << hex16(tester) + ":" << hex_bytes(response);
                self->send(self->codec_.diagnostic_message(self->version_, self->settings_.identity.logical_address,
                                                           tester, response));
            }
        },
        [weak] {
            if (const auto self = weak.lock()) {
                // Not from inside the server's handle: the next request starts on a fresh stack.
                asio::post(self->socket_.get_executor(), [self] {
                    self->request_running_ = false;
                    self->next_request();
                });
            }
        });
}

void Tester_connection::activation_decided(std::uint16_t tester, std::uint8_t code)
{
    if (state_ != State::open) {
        return;
    }
    activation_pending_ = false;
    send(codec_.routing_activation_response(version_, tester, settings_.identity.logical_address, code));
    if (code != routing_code::successfully_activated) {
        ara::log::LogWarn() << "Routing activation of" << hex16(tester) << "from" << peer_ << "denied with code"
                            << hex8(code);
        close_after_sending("routing activation denied");
        return;
    }
    if (!activated_) {
        ara::log::LogInfo() << "Routing activated for tester" << hex16(tester) << "from" << peer_;
        activated_ = true;
        arm_inactivity_timer(settings_.general_inactivity);
    }
    while (state_ == State::open && !activation_pending_ && !held_.empty()) {
        Doip_message message = std::move(held_.front());
        held_.pop_front();
        handle(std::move(message));
    }
}

void Tester_connection::send_alive_check() { send(codec_.alive_check_request(version_)); }

void Tester_connection::send(std::vector<std::uint8_t> frame)
{
    if (state_ == State::closed) {
        return;
    }
    if (unsent_bytes_ + frame.size() > settings_.max_unsent_bytes) {
        close("the tester does not take its responses");
        return;
    }
    unsent_bytes_ += frame.size();
    unsent_.push_back(std::move(frame));
    if (!writing_) {
        write_next();
    }
}

void Tester_connection::write_next()
{
    if (unsent_.empty()) {
        writing_ = false;
        if (state_ == State::closing) {
            close(close_reason_);
        }
        return;
    }
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(unsent_.front()), [self](const std::error_code& error, std::size_t) {
        if (self->state_ == State::closed) {
            return;
        }
        if (error) {
            self->close("send failed: " + error.message());
            return;
        }
        self->unsent_bytes_ -= self->unsent_.front().size();
        self->unsent_.pop_front();
        self->write_next();
    });
}

void Tester_connection::close_after_sending(const std::string& reason)
{
    if (state_ != State::open) {
        return;
    }
    state_ = State::closing;
    close_reason_ = reason;
    if (!writing_) {
        close(reason);
        return;
    }
    arm_inactivity_timer(closing_grace);
}

void Tester_connection::arm_inactivity_timer(std::chrono::milliseconds duration)
{
    inactivity_timer_.expires_after(duration);
    std::weak_ptr<Tester_connection> weak = shared_from_this();
    inactivity_timer_.async_wait([weak](const std::error_code& error) {
        const auto self = weak.lock();
        if (error || !self) {
            return;
        }
        if (self->state_ == State::closing) {
            self->close(self->close_reason_);
        } else {
            self->close(self->activated_ ? "no message within the general inactivity time"
                                         : "no routing activation within the initial inactivity time");
        }
    });
}

void Tester_connection::close(const std::string& reason)
{
    if (state_ == State::closed) {
        return;
    }
    state_ = State::closed;
    inactivity_timer_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    ara::log::LogInfo() << "Tester connection from" << peer_ << "closed:" << reason;
    owner_.connection_closed(id_);
}

}  // namespace doip
}  // namespace flashtally
