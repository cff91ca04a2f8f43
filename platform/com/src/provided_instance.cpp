#include "platform/com/src/provided_instance.hpp"

#include "platform/com/src/request_ticket.hpp"
#include "platform/com/src/runtime_logger.hpp"

#include <asio/post.hpp>

#include <poll.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tov {
namespace com {
namespace someip {
namespace {

// Out of descriptors: try again after this pause instead of spinning on the ready listener.
constexpr std::chrono::milliseconds accept_pause{100};
// Evictions and refusals are logged at most this often, with the count since the last line.
constexpr std::chrono::seconds log_interval{1};
// At the descriptor limit every accept fails: one line a minute says so.
constexpr std::chrono::seconds descriptor_log_interval{60};

bool out_of_resources(const std::error_code& error)
{
    return error == asio::error::no_descriptors || error == std::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

}  // namespace

Provided_instance::Provided_instance(asio::io_context& io, const runtime::Someip_settings& settings,
                                     const runtime::Someip_service_settings& service, std::uint16_t instance_id,
                                     cpp_binding::skeleton::Pport& port)
    : io_(io),
      settings_(settings),
      service_(service),
      instance_id_(instance_id),
      acceptor_(io),
      sweep_timer_(io),
      accept_pause_(io),
      port_(&port)
{
}

asio::ip::tcp::endpoint Provided_instance::open()
{
    std::weak_ptr<Provided_instance> weak = shared_from_this();
    asio::io_context& io = io_;
    load_ = std::make_shared<Request_load>(settings_.max_queued_requests, [weak, &io] {
        asio::post(io, [weak] {
            if (const auto self = weak.lock()) {
                self->resume_waiting();
            }
        });
    });
    const asio::ip::tcp::endpoint local(asio::ip::make_address_v4(settings_.interface_address), service_.tcp_port);
    try {
        acceptor_.open(local.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(local);
        acceptor_.listen();
    } catch (const std::system_error& error) {
        throw std::runtime_error("SOME/IP: cannot listen on " + settings_.interface_address + ":" +
                                 std::to_string(service_.tcp_port) + ": " + error.what());
    }
    accept();
    return acceptor_.local_endpoint();
}

void Provided_instance::accept()
{
    auto self = shared_from_this();
    acceptor_.async_accept([self](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (self->closed_ || error == asio::error::operation_aborted) {
            return;
        }
        if (out_of_resources(error)) {
            self->wait_for_descriptor(error);
            return;
        }
        if (!error) {
            self->take(std::move(socket));
        }
        self->accept();
    });
}

void Provided_instance::wait_for_descriptor(const std::error_code& error)
{
    const auto now = Server_connection::Clock::now();
    if (!descriptors_logged_ || now - *descriptors_logged_ >= descriptor_log_interval) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "cannot accept connections:" << error.message();
        descriptors_logged_ = now;
    }
    auto self = shared_from_this();
    const auto retry = [self](const std::error_code& waited) {
        if (!waited && !self->closed_) {
            self->accept();
        }
    };
    // The kernel refuses an accept for want of a descriptor even when nobody waits; only a newcomer that
    // does wait is worth closing an idle connection for.
    pollfd listener{acceptor_.native_handle(), POLLIN, 0};
    const bool newcomer_waits = ::poll(&listener, 1, 0) == 1 && (listener.revents & POLLIN) != 0;
    if (!newcomer_waits) {
        acceptor_.async_wait(asio::ip::tcp::acceptor::wait_read, retry);
    } else if (evict(nullptr, "out of descriptors")) {
        accept();
    } else {
        // Every connection is busy: try again after a pause, not in a loop on the ready listener.
        accept_pause_.expires_after(accept_pause);
        accept_pause_.async_wait(retry);
    }
}

void Provided_instance::take(asio::ip::tcp::socket socket)
{
    std::error_code ignored;
    const asio::ip::address source = socket.remote_endpoint(ignored).address();
    const auto from_source = static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [&source](const std::shared_ptr<Server_connection>& held) { return held->source() == source; }));
    const bool room = (from_source < settings_.max_connections_per_source ||
                       evict(&source, "connection limit per source reached")) &&
                      (connections_.size() < settings_.max_connections ||
                       evict(nullptr, "connection limit reached"));
    if (!room) {
        std::uint64_t refused_so_far = 0;
        if (log_due(refused_so_far)) {
            ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
                << "refused a connection: connection limit reached, every connection busy"
                << static_cast<std::uint64_t>(settings_.max_connections) << "connections closed or refused"
                << refused_so_far;
        }
        socket.close(ignored);
        return;
    }
    std::weak_ptr<Provided_instance> weak = shared_from_this();
    auto connection = std::make_shared<Server_connection>(
        std::move(socket), settings_, load_,
        [weak](const std::shared_ptr<Server_connection>& from, const Header& header,
               std::vector<std::uint8_t> payload) {
            if (const auto owner = weak.lock()) {
                owner->handle_message(from, header, std::move(payload));
            }
        },
        [weak](const std::shared_ptr<Server_connection>& closed) {
            if (const auto owner = weak.lock()) {
                owner->connections_.erase(closed);
            }
        });
    connections_.insert(connection);
    connection->start();
    schedule_sweep();
}

bool Provided_instance::evict(const asio::ip::address* source, const char* reason)
{
    std::shared_ptr<Server_connection> victim;
    for (const auto& held : connections_) {
        if (held->evictable() && (source == nullptr || held->source() == *source) &&
            (!victim || held->last_message() < victim->last_message())) {
            victim = held;
        }
    }
    if (!victim) {
        return false;
    }
    std::uint64_t closed_so_far = 0;
    if (log_due(closed_so_far)) {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "closed the longest idle connection, making room:" << reason << "connections closed or refused"
            << closed_so_far;
    }
    victim->close();
    return true;
}

bool Provided_instance::log_due(std::uint64_t& count)
{
    // A flood would log a line per newcomer: once a second, with the count, is enough.
    ++unlogged_;
    const auto now = Server_connection::Clock::now();
    if (now - last_logged_ < log_interval) {
        return false;
    }
    count = unlogged_;
    unlogged_ = 0;
    last_logged_ = now;
    return true;
}

void Provided_instance::schedule_sweep()
{
    if (sweeping_ || closed_ || connections_.empty()) {
        return;  // idle instances cost no wake-ups
    }
    sweeping_ = true;
    const auto shortest = std::min(settings_.idle_timeout, settings_.receive_timeout);
    const auto tick = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                            std::chrono::milliseconds(1000));
    sweep_timer_.expires_after(tick);
    auto self = shared_from_this();
    sweep_timer_.async_wait([self](const std::error_code& error) {
        self->sweeping_ = false;
        if (!error && !self->closed_) {
            self->sweep();
            self->schedule_sweep();
        }
    });
}

void Provided_instance::sweep()
{
    const auto now = Server_connection::Clock::now();
    const auto connections = connections_;
    for (const auto& connection : connections) {
        if (const char* reason = connection->overdue(now)) {
            connection->close(reason);
        }
    }
}

void Provided_instance::resume_waiting()
{
    load_->woken();
    const auto connections = connections_;
    for (const auto& connection : connections) {
        connection->resume();
    }
}

void Provided_instance::detach_port()
{
    std::lock_guard<std::mutex> lock(port_mutex_);
    port_ = nullptr;
}

void Provided_instance::close()
{
    detach_port();
    if (closed_) {
        return;
    }
    closed_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    sweep_timer_.cancel();
    accept_pause_.cancel();
    const auto connections = connections_;
    for (const auto& connection : connections) {
        connection->close();
    }
    connections_.clear();
}

std::uint8_t Provided_instance::check(const Header& header, std::uint16_t& binding_method_id) const
{
    if (header.protocol_version != protocol_version) {
        return return_code::e_wrong_protocol_version;
    }
    if (header.service_id != service_.service_id) {
        return return_code::e_unknown_service;
    }
    if (header.interface_version != service_.major_version) {
        return return_code::e_wrong_interface_version;
    }
    if (!service_.binding_method_id(header.method_id, binding_method_id)) {
        return return_code::e_unknown_method;
    }
    if (header.message_type != message_type::request && header.message_type != message_type::request_no_return) {
        return return_code::e_wrong_message_type;
    }
    return return_code::e_ok;
}

void Provided_instance::handle_message(const std::shared_ptr<Server_connection>& connection, const Header& header,
                                       std::vector<std::uint8_t> payload)
{
    std::uint16_t binding_method_id = 0;
    std::uint8_t result = check(header, binding_method_id);
    if (result == return_code::e_ok) {
        std::shared_ptr<Request_ticket> ticket = connection->begin_request();
        cpp_binding::skeleton::Reply_function reply;
        if (header.message_type == message_type::request) {
            reply = reply_function(ticket, header);
        }
        const auto request = std::make_shared<std::vector<std::uint8_t>>(std::move(payload));
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (port_ == nullptr) {
            result = return_code::e_not_ready;
        } else {
            switch (port_->handle_request(binding_method_id, header.session_id, std::move(reply), request,
                                          std::move(ticket))) {
            case cpp_binding::skeleton::Pport::Request_status::accepted:
                return;
            case cpp_binding::skeleton::Pport::Request_status::unknown_method:
                result = return_code::e_unknown_method;
                break;
            case cpp_binding::skeleton::Pport::Request_status::not_offered:
                result = return_code::e_not_ready;
                break;
            }
        }
    }
    // Only a request that expects an answer gets an error back; TP requests are not
    // supported and told so. Notifications, fire-and-forget requests and answers are dropped.
    if (header.message_type == message_type::request ||
        (header.message_type == message_type::tp_request && result == return_code::e_wrong_message_type)) {
        answer_error(connection, header, result);
    } else {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "dropped a message, return code" << result << "message type" << header.message_type;
    }
}

void Provided_instance::answer_error(const std::shared_ptr<Server_connection>& connection, const Header& request,
                                     std::uint8_t return_code) const
{
    Header answer = request;
    answer.protocol_version = protocol_version;
    answer.message_type = message_type::error;
    answer.return_code = return_code;
    connection->send(encode_message(answer, nullptr, 0));
}

cpp_binding::skeleton::Reply_function Provided_instance::reply_function(std::shared_ptr<Request_ticket> ticket,
                                                                        const Header& request) const
{
    const std::size_t max_payload = settings_.max_message_size;
    return [ticket = std::move(ticket), request, max_payload](std::uint8_t result,
                                                               zel::com::runtime::Serialized_payload payload) {
        if (!ticket->take_reply()) {
            return;  // one reply per call
        }
        const auto target = ticket->connection();
        if (!target) {
            return;
        }
        const Wire_reply wire = wire_reply_for(result);
        Header answer = request;
        answer.message_type = wire.message_type;
        answer.return_code = wire.return_code;
        const std::size_t size = payload ? payload->size() : 0U;
        if (size > max_payload) {
            ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
                << "reply above the message size limit answered with E_NOT_OK" << static_cast<std::uint64_t>(size);
            answer.message_type = message_type::error;
            answer.return_code = return_code::e_not_ok;
            target->send_reply(encode_message(answer, nullptr, 0), *ticket);
        } else {
            // The peer may have its answer as soon as it is written: from there on the connection counts as idle.
            target->send_reply(encode_message(answer, size != 0U ? payload->data() : nullptr, size), *ticket);
        }
    };
}

}  // namespace someip
}  // namespace com
}  // namespace tov
