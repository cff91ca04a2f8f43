#include "test/e2e/e2e_observers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace flashtally {
namespace e2e {

namespace {

std::uint16_t big_endian_u16(const std::uint8_t* data)
{
    return static_cast<std::uint16_t>((data[0] << 8U) | data[1]);
}

std::uint32_t u32(const std::uint8_t* data, bool big_endian)
{
    return big_endian ? (std::uint32_t{data[0]} << 24U) | (std::uint32_t{data[1]} << 16U) |
                            (std::uint32_t{data[2]} << 8U) | data[3]
                      : (std::uint32_t{data[3]} << 24U) | (std::uint32_t{data[2]} << 16U) |
                            (std::uint32_t{data[1]} << 8U) | data[0];
}

std::uint16_t u16(const std::uint8_t* data, bool big_endian)
{
    return big_endian ? big_endian_u16(data) : static_cast<std::uint16_t>((data[1] << 8U) | data[0]);
}

std::string id_text(const std::uint8_t* data)
{
    std::string id(reinterpret_cast<const char*>(data), 4);
    return id.substr(0, id.find('\0'));
}

bool wait_readable(int socket, std::chrono::milliseconds limit)
{
    pollfd readable{socket, POLLIN, 0};
    return poll(&readable, 1, static_cast<int>(limit.count())) > 0;
}

std::uint16_t free_tcp_port()
{
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
}

}  // namespace

Notify_socket::Notify_socket(const std::string& path) : path_(path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::invalid_argument("notify socket path too long: " + path);
    }
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    unlink(path.c_str());
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot bind the notify socket " + path + ": " + std::strerror(errno));
    }
}

Notify_socket::~Notify_socket()
{
    close(socket_);
    unlink(path_.c_str());
}

bool Notify_socket::receive_one(std::chrono::milliseconds limit)
{
    if (!wait_readable(socket_, limit)) {
        return false;
    }
    char buffer[4096];
    const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
    if (received <= 0) {
        return false;
    }
    messages_.emplace_back(buffer, static_cast<std::size_t>(received));
    return true;
}

bool Notify_socket::wait_for(const std::string& assignment, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    std::size_t checked = 0;
    while (true) {
        for (; checked < messages_.size(); ++checked) {
            if (messages_[checked].find(assignment) != std::string::npos) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        receive_one(left);
    }
}

void Notify_socket::collect(std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return;
        }
        receive_one(left);
    }
}

std::size_t Notify_socket::count(const std::string& assignment) const
{
    std::size_t found = 0;
    for (const std::string& message : messages_) {
        found += message.find(assignment) != std::string::npos ? 1U : 0U;
    }
    return found;
}

Sd_listener::Sd_listener(const std::string& group, std::uint16_t port)
{
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, group.c_str(), &address.sin_addr);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot bind the SD listener: " + std::string(std::strerror(errno)));
    }
    ip_mreq membership{};
    membership.imr_multiaddr = address.sin_addr;
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    if (setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        throw std::runtime_error("cannot join the SD group: " + std::string(std::strerror(errno)));
    }
    thread_ = std::thread([this] { receive_loop(); });
}

Sd_listener::~Sd_listener()
{
    stopping_ = true;
    thread_.join();
    close(socket_);
}

void Sd_listener::receive_loop()
{
    constexpr std::size_t someip_header = 16;
    constexpr std::size_t entry_size = 16;
    while (!stopping_) {
        if (!wait_readable(socket_, std::chrono::milliseconds(50))) {
            continue;
        }
        std::uint8_t buffer[65536];
        const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
        // SOME/IP header, then flags and reserved (4), the entries' length (4) and the entries.
        if (received < static_cast<ssize_t>(someip_header + 8) || big_endian_u16(buffer) != 0xFFFF) {
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(received);
        const std::size_t entries_length = u32(buffer + someip_header + 4, true);
        const std::size_t first = someip_header + 8;
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t offset = first; offset + entry_size <= size && offset + entry_size <= first + entries_length;
             offset += entry_size) {
            Sd_entry entry;
            entry.type = buffer[offset];
            entry.service_id = big_endian_u16(buffer + offset + 4);
            entry.instance_id = big_endian_u16(buffer + offset + 6);
            entry.ttl = (std::uint32_t{buffer[offset + 9]} << 16U) | (std::uint32_t{buffer[offset + 10]} << 8U) |
                        buffer[offset + 11];
            entries_.push_back(entry);
        }
    }
}

std::vector<Sd_entry> Sd_listener::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

bool Sd_listener::wait_for_entry(std::uint16_t service_id, bool stop, std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        for (const Sd_entry& entry : entries()) {
            if (entry.type == offer_service && entry.service_id == service_id && (entry.ttl == 0) == stop) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Sd_listener::wait_for_stop_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const
{
    return wait_for_entry(service_id, true, limit);
}

bool Sd_listener::wait_for_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const
{
    return wait_for_entry(service_id, false, limit);
}

Private_dlt_daemon::Private_dlt_daemon(const std::string& directory) : directory_(directory) {}

Private_dlt_daemon::~Private_dlt_daemon()
{
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (client_ >= 0) {
        close(client_);
    }
    if (daemon_) {
        daemon_->send_signal(SIGTERM);
        if (!daemon_->wait_for_exit(std::chrono::seconds(3))) {
            daemon_->send_signal(SIGKILL);
        }
    }
}

bool Private_dlt_daemon::start(std::chrono::milliseconds limit)
{
    port_ = free_tcp_port();
    const std::string config = directory_ + "/dlt.conf";
    write_file(config,
               "SendContextRegistration = 1\nECUId = E2E\nLoggingMode = 0\nLoggingLevel = 6\n"
               "UDPConnectionSetup = 0\nControlSocketPath = " +
                   directory_ + "/dlt-ctrl.sock\nPersistanceStoragePath = " + directory_ + "\n");
    daemon_.emplace(
        std::vector<std::string>{DLT_DAEMON_BINARY, "-c", config, "-t", directory_, "-p", std::to_string(port_)},
        std::map<std::string, std::string>{}, directory_ + "/dlt-daemon.log");
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && daemon_->running()) {
        struct stat fifo {};
        if (stat((directory_ + "/dlt").c_str(), &fifo) == 0) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                client_ = client;
                thread_ = std::thread([this] { receive_loop(); });
                return true;
            }
            close(client);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<Private_dlt_daemon::Message> Private_dlt_daemon::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void Private_dlt_daemon::receive_loop()
{
    while (!stopping_) {
        if (!wait_readable(client_, std::chrono::milliseconds(50))) {
            continue;
        }
        std::uint8_t buffer[8192];
        const ssize_t received = recv(client_, buffer, sizeof(buffer), 0);
        if (received <= 0) {
            return;
        }
        stream_.insert(stream_.end(), buffer, buffer + received);
        parse_stream();
    }
}

// Keeps the string arguments of verbose log messages; consumes whole messages only.
void Private_dlt_daemon::parse_stream()
{
    constexpr std::uint8_t use_extended_header = 0x01U;
    constexpr std::uint8_t most_significant_byte_first = 0x02U;
    constexpr std::uint8_t with_ecu_id = 0x04U;
    constexpr std::uint8_t with_session_id = 0x08U;
    constexpr std::uint8_t with_timestamp = 0x10U;
    constexpr std::uint32_t string_type = 0x200U;
    constexpr std::uint32_t length_code_mask = 0x0FU;
    std::size_t offset = 0;
    std::vector<Message> parsed;
    while (stream_.size() - offset >= 4) {
        const std::uint8_t* header = stream_.data() + offset;
        const std::size_t length = big_endian_u16(header + 2);
        if (length < 4 || stream_.size() - offset < length) {
            break;
        }
        const std::uint8_t header_type = header[0];
        const bool big_endian = (header_type & most_significant_byte_first) != 0U;
        std::size_t position = 4;
        position += (header_type & with_ecu_id) != 0U ? 4 : 0;
        position += (header_type & with_session_id) != 0U ? 4 : 0;
        position += (header_type & with_timestamp) != 0U ? 4 : 0;
        if ((header_type & use_extended_header) != 0U && position + 10 <= length) {
            const std::uint8_t message_info = header[position];
            const bool verbose = (message_info & 0x01U) != 0U;
            const bool is_log = ((message_info >> 1U) & 0x07U) == 0U;
            Message message;
            message.level = static_cast<std::uint8_t>(message_info >> 4U);
            const std::size_t argument_count = header[position + 1];
            message.app_id = id_text(header + position + 2);
            message.context_id = id_text(header + position + 6);
            position += 10;
            bool understood = is_log && verbose;
            for (std::size_t index = 0; understood && index < argument_count; ++index) {
                if (position + 4 > length) {
                    understood = false;
                    break;
                }
                const std::uint32_t type_info = u32(header + position, big_endian);
                position += 4;
                if ((type_info & string_type) != 0U) {
                    const std::size_t text_length = position + 2 <= length ? u16(header + position, big_endian) : 0;
                    position += 2;
                    if (text_length == 0 || position + text_length > length) {
                        understood = false;
                        break;
                    }
                    message.texts.emplace_back(reinterpret_cast<const char*>(header + position), text_length - 1);
                    position += text_length;
                } else {
                    // Numbers: 1, 2, 4 or 8 bytes by the length code.
                    const std::uint32_t code = type_info & length_code_mask;
                    if (code < 1 || code > 4) {
                        understood = false;
                        break;
                    }
                    position += std::size_t{1} << (code - 1);
                }
            }
            if (understood) {
                parsed.push_back(message);
            }
        }
        offset += length;
    }
    stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(offset));
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.insert(messages_.end(), parsed.begin(), parsed.end());
}

}  // namespace e2e
}  // namespace flashtally
