#include "platform/com/src/provided_instance.hpp"

#include "platform/com/src/runtime_logger.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace tov {
namespace com {
namespace someip {

Provided_instance::Provided_instance(asio::io_context& io, const runtime::Someip_settings& settings,
                                     const runtime::Someip_service_settings& service, std::uint16_t instance_id,
                                     cpp_binding::skeleton::Pport& port)
    : settings_(settings), service_(service), instance_id_(instance_id), acceptor_(io), port_(&port)
{
}

asio::ip::tcp::endpoint Provided_instance::open()
{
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
        if (!error) {
            if (self->connections_.size() >= self->settings_.max_connections) {
                ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
                    << "refused a connection: connection limit reached"
                    << static_cast<std::uint64_t>(self->settings_.max_connections);
                std::error_code ignored;
                socket.close(ignored);
            } else {
                std::weak_ptr<Provided_instance> weak = self;
                auto connection = std::make_shared<Server_connection>(
                    std::move(socket), self->settings_.max_message_size,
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
                self->connections_.insert(connection);
                connection->start();
            }
        }
        self->accept();
    });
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
        const bool wants_reply = header.message_type == message_type::request;
        cpp_binding::skeleton::Reply_function reply;
        if (wants_reply) {
            reply = reply_function(connection, header);
        }
        const auto request = std::make_shared<std::vector<std::uint8_t>>(std::move(payload));
        std::lock_guard<std::mutex> lock(port_mutex_);
        if (port_ == nullptr) {
            result = return_code::e_not_ready;
        } else {
            switch (port_->handle_request(binding_method_id, header.session_id, std::move(reply), request)) {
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

cpp_binding::skeleton::Reply_function Provided_instance::reply_function(
    const std::shared_ptr<Server_connection>& connection, const Header& request) const
{
    std::weak_ptr<Server_connection> weak = connection;
    auto replied = std::make_shared<std::atomic<bool>>(false);
    const std::size_t max_payload = settings_.max_message_size;
    return [weak, replied, request, max_payload](std::uint8_t result, zel::com::runtime::Serialized_payload payload) {
        if (replied->exchange(true)) {
            return;  // one reply per call
        }
        const auto target = weak.lock();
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
            target->send(encode_message(answer, nullptr, 0));
            return;
        }
        target->send(encode_message(answer, size != 0U ? payload->data() : nullptr, size));
    };
}

}  // namespace someip
}  // namespace com
}  // namespace tov
