#include "doip/doip_server.hpp"

#include "doip/hex_text.hpp"
#include "platform/log/logging.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace flashtally {
namespace doip {

namespace {

// Room for the largest UDP datagram, so that none is cut short.
constexpr std::size_t max_datagram_size = 65536;

bool known_version(std::uint8_t version)
{
    return version == protocol_version::iso_13400_2012 || version == protocol_version::iso_13400_2019;
}

}  // namespace

Doip_server::Doip_server(asio::io_context& io, Doip_server_settings settings,
                         std::shared_ptr<const Doip_codec_if> codec, std::unique_ptr<Routing_table_if> routing,
                         std::shared_ptr<Uds_server_if> uds)
    : io_(io), settings_(std::move(settings)), codec_(std::move(codec)), routing_(std::move(routing)),
      uds_(std::move(uds)), acceptor_(io), udp_socket_(io), datagram_(max_datagram_size)
{
}

Doip_server::~Doip_server() { stop(); }

void Doip_server::start()
{
    asio::ip::address address;
    try {
        address = asio::ip::make_address_v4(settings_.address);
    } catch (const std::system_error&) {
        throw std::runtime_error("DoIP: " + settings_.address + " is no IPv4 address");
    }
    try {
        const asio::ip::tcp::endpoint local(address, settings_.port);
        acceptor_.open(local.protocol());
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(local);
        acceptor_.listen();
        const std::uint16_t bound = acceptor_.local_endpoint().port();
        udp_socket_.open(asio::ip::udp::v4());
        udp_socket_.bind(asio::ip::udp::endpoint(address, bound));
    } catch (const std::system_error& error) {
        std::error_code ignored;
        acceptor_.close(ignored);
        udp_socket_.close(ignored);
        throw std::runtime_error("DoIP: cannot listen on " + settings_.address + ":" +
                                 std::to_string(settings_.port) + ": " + error.what());
    }
    running_ = true;
    accept();
    receive_datagram();
    ara::log::LogInfo() << "DoIP gateway listening on" << settings_.address + ":" + std::to_string(port())
                        << "(TCP and UDP), logical address" << hex16(settings_.identity.logical_address);
}

void Doip_server::stop()
{
    if (!running_) {
        return;
    }
    running_ = false;
    std::error_code ignored;
    acceptor_.close(ignored);
    udp_socket_.close(ignored);
    for (const auto& check : alive_checks_) {
        check->timer.cancel();
    }
    alive_checks_.clear();
    std::vector<std::shared_ptr<Tester_connection>> open;
    for (const auto& entry : connections_) {
        open.push_back(entry.second);
    }
    for (const auto& connection : open) {
        connection->close("gateway stopping");
    }
    connections_.clear();
}

std::uint16_t Doip_server::port() const
{
    std::error_code error;
    const auto endpoint = acceptor_.local_endpoint(error);
    return error ? settings_.port : endpoint.port();
}

void Doip_server::accept()
{
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (!running_ || error == asio::error::operation_aborted) {
            return;
        }
        if (!error) {
            admit(std::move(socket));
        }
        accept();
    });
}

void Doip_server::admit(asio::ip::tcp::socket socket)
{
    std::error_code error;
    const asio::ip::address source = socket.remote_endpoint(error).address();
    if (error) {
        // Gone before it was taken.
        socket.close(error);
        return;
    }
    make_room_for_unactivated(source);
    const Connection_id id = next_id_++;
    auto connection = std::make_shared<Tester_connection>(std::move(socket), id, settings_, *codec_, *uds_,
                                                          static_cast<Connection_owner_if&>(*this));
    connections_.emplace(id, connection);
    connection->start();
}

void Doip_server::make_room_for_unactivated(const asio::ip::address& source)
{
    // Connection ids grow with each accept: the first unactivated ones met are the oldest.
    std::shared_ptr<Tester_connection> oldest;
    std::shared_ptr<Tester_connection> oldest_of_source;
    std::size_t unactivated = 0;
    std::size_t of_source = 0;
    for (const auto& entry : connections_) {
        if (routing_->registered_source(entry.first)) {
            continue;
        }
        ++unactivated;
        if (!oldest) {
            oldest = entry.second;
        }
        if (entry.second->peer_address() == source) {
            ++of_source;
            if (!oldest_of_source) {
                oldest_of_source = entry.second;
            }
        }
    }
    if (oldest_of_source && of_source >= settings_.max_unactivated_per_source) {
        oldest_of_source->close("gave way to a newer connection from its address without routing activation");
    } else if (oldest && unactivated >= settings_.max_unactivated_connections) {
        oldest->close("gave way to a newer connection without routing activation");
    }
}

void Doip_server::routing_activation(const std::shared_ptr<Tester_connection>& connection,
                                     const Routing_activation_request& request)
{
    decide(connection, request, false);
}

void Doip_server::decide(const std::shared_ptr<Tester_connection>& connection,
                         const Routing_activation_request& request, bool alive_checked)
{
    const Activation_step step =
        routing_->request(connection->id(), request.source_address, request.activation_type, alive_checked);
    if (step.kind == Activation_step::Kind::respond) {
        connection->activation_decided(request.source_address, step.response_code);
        return;
    }
    auto check = std::make_shared<Alive_check>(io_, connection, request);
    for (const Connection_id id : step.to_check) {
        const auto found = connections_.find(id);
        if (found != connections_.end()) {
            check->waiting.insert(id);
            found->second->send_alive_check();
        }
    }
    alive_checks_.push_back(check);
    check->timer.expires_after(settings_.alive_check_timeout);
    check->timer.async_wait([this, check](const std::error_code& error) {
        if (!error) {
            finish_alive_check(check);
        }
    });
    if (check->waiting.empty()) {
        finish_alive_check(check);
    }
}

void Doip_server::finish_alive_check(const std::shared_ptr<Alive_check>& check)
{
    const auto found = std::find(alive_checks_.begin(), alive_checks_.end(), check);
    if (found == alive_checks_.end()) {
        return;
    }
    alive_checks_.erase(found);
    check->timer.cancel();
    // Testers that did not answer are gone: their slots go to the new one.
    for (const Connection_id id : check->waiting) {
        const auto silent = connections_.find(id);
        if (silent != connections_.end()) {
            const auto connection = silent->second;
            connection->close("no answer to the alive check");
        }
    }
    if (check->requester->open()) {
        decide(check->requester, check->request, true);
    }
}

void Doip_server::alive_check_answered(Connection_id connection)
{
    std::vector<std::shared_ptr<Alive_check>> complete;
    for (const auto& check : alive_checks_) {
        if (check->waiting.erase(connection) != 0U && check->waiting.empty()) {
            complete.push_back(check);
        }
    }
    for (const auto& check : complete) {
        finish_alive_check(check);
    }
}

boost::optional<std::uint16_t> Doip_server::registered_source(Connection_id connection) const
{
    return routing_->registered_source(connection);
}

void Doip_server::connection_closed(Connection_id connection)
{
    routing_->release(connection);
    connections_.erase(connection);
    // A connection that closes during an alive check has answered it in its own way: its slot is free.
    alive_check_answered(connection);
}

void Doip_server::receive_datagram()
{
    udp_socket_.async_receive_from(asio::buffer(datagram_), datagram_sender_,
                                   [this](const std::error_code& error, std::size_t size) {
                                       if (!running_ || error == asio::error::operation_aborted) {
                                           return;
                                       }
                                       if (!error) {
                                           handle_datagram(size);
                                       }
                                       receive_datagram();
                                   });
}

void Doip_server::handle_datagram(std::size_t size)
{
    const auto datagram = codec_->decode_datagram(datagram_.data(), size);
    if (!datagram.has_header) {
        return;
    }
    const std::uint8_t version =
        known_version(datagram.check.header.version) ? datagram.check.header.version : settings_.protocol_version;
    std::vector<std::uint8_t> reply;
    if (datagram.check.action != Header_check::Action::accept) {
        ara::log::LogWarn() << "Generic negative acknowledge" << hex8(datagram.check.nack_code) << "to"
                            << datagram_sender_.address().to_string() + ":" + std::to_string(datagram_sender_.port())
                            << "for payload type" << hex16(datagram.check.header.payload_type) << "on UDP";
        reply = codec_->generic_nack(version, datagram.check.nack_code);
    } else {
        const Doip_message& message = datagram.message;
        const Vehicle_identity& identity = settings_.identity;
        switch (message.header.payload_type) {
            case payload_type::vehicle_identification_request:
                reply = codec_->vehicle_identification_response(version, identity);
                break;
            case payload_type::vehicle_identification_request_eid:
                if (std::equal(message.payload.begin(), message.payload.end(), identity.eid.begin())) {
                    reply = codec_->vehicle_identification_response(version, identity);
                }
                break;
            case payload_type::vehicle_identification_request_vin:
                if (std::equal(message.payload.begin(), message.payload.end(), identity.vin.begin())) {
                    reply = codec_->vehicle_identification_response(version, identity);
                }
                break;
            case payload_type::entity_status_request: {
                Entity_status status;
                status.max_sockets = static_cast<std::uint8_t>(std::min<std::size_t>(routing_->slots(), 0xFF));
                status.open_sockets = static_cast<std::uint8_t>(std::min<std::size_t>(connections_.size(), 0xFF));
                status.max_data_size = static_cast<std::uint32_t>(settings_.max_payload_size);
                reply = codec_->entity_status_response(version, status);
                break;
            }
            case payload_type::power_mode_request:
                reply = codec_->power_mode_response(version, power_mode::ready);
                break;
            default:
                break;
        }
    }
    if (!reply.empty()) {
        std::error_code ignored;
        udp_socket_.send_to(asio::buffer(reply), datagram_sender_, 0, ignored);
    }
}

}  // namespace doip
}  // namespace flashtally
