#include "test/support/private_dlt_daemon.hpp"

#include "test/support/free_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace flashtally {
namespace testing {

namespace {

std::uint32_t read_u32(const std::uint8_t* data, bool big_endian)
{
    return big_endian ? (std::uint32_t{data[0]} << 24U) | (std::uint32_t{data[1]} << 16U) |
                            (std::uint32_t{data[2]} << 8U) | data[3]
                      : (std::uint32_t{data[3]} << 24U) | (std::uint32_t{data[2]} << 16U) |
                            (std::uint32_t{data[1]} << 8U) | data[0];
}

std::uint64_t read_u64(const std::uint8_t* data, bool big_endian)
{
    const std::uint64_t first = read_u32(data, big_endian);
    const std::uint64_t second = read_u32(data + 4, big_endian);
    return big_endian ? (first << 32U) | second : (second << 32U) | first;
}

std::uint16_t read_u16(const std::uint8_t* data, bool big_endian)
{
    return big_endian ? static_cast<std::uint16_t>((data[0] << 8U) | data[1])
                      : static_cast<std::uint16_t>((data[1] << 8U) | data[0]);
}

std::string id_text(const std::uint8_t* data)
{
    std::string id(reinterpret_cast<const char*>(data), 4);
    return id.substr(0, id.find('\0'));
}

// Verbose arguments: a 32-bit type info, then the value; strings carry a 16-bit length that counts their
// terminating zero.
void parse_arguments(const std::uint8_t* data, std::size_t size, std::size_t count, bool big_endian,
                     Dlt_message& message)
{
    constexpr std::uint32_t type_length_mask = 0x0FU;
    constexpr std::uint32_t signed_int = 0x20U;
    constexpr std::uint32_t unsigned_int = 0x40U;
    constexpr std::uint32_t string = 0x200U;
    std::size_t offset = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (offset + 4 > size) {
            message.arguments_understood = false;
            return;
        }
        const std::uint32_t type_info = read_u32(data + offset, big_endian);
        offset += 4;
        const std::uint32_t length_code = type_info & type_length_mask;
        if ((type_info & string) != 0U && offset + 2 <= size) {
            const std::uint16_t length = read_u16(data + offset, big_endian);
            offset += 2;
            if (length == 0 || offset + length > size) {
                message.arguments_understood = false;
                return;
            }
            std::string text(reinterpret_cast<const char*>(data + offset), length - 1U);
            message.texts.push_back(text);
            message.arguments.emplace_back(std::move(text));
            offset += length;
        } else if ((type_info & signed_int) != 0U && length_code == 4 && offset + 8 <= size) {
            message.arguments.emplace_back(static_cast<std::int64_t>(read_u64(data + offset, big_endian)));
            offset += 8;
        } else if ((type_info & unsigned_int) != 0U && length_code == 1 && offset + 1 <= size) {
            message.arguments.emplace_back(std::uint8_t{data[offset]});
            offset += 1;
        } else if ((type_info & unsigned_int) != 0U && length_code == 3 && offset + 4 <= size) {
            message.arguments.emplace_back(read_u32(data + offset, big_endian));
            offset += 4;
        } else if ((type_info & unsigned_int) != 0U && length_code == 4 && offset + 8 <= size) {
            message.arguments.emplace_back(read_u64(data + offset, big_endian));
            offset += 8;
        } else {
            message.arguments_understood = false;
            return;
        }
    }
}

// Splits the daemon's TCP stream into verbose log messages; consumes whole messages only.
std::vector<Dlt_message> parse_stream(std::vector<std::uint8_t>& stream)
{
    constexpr std::uint8_t use_extended_header = 0x01U;
    constexpr std::uint8_t most_significant_byte_first = 0x02U;
    constexpr std::uint8_t with_ecu_id = 0x04U;
    constexpr std::uint8_t with_session_id = 0x08U;
    constexpr std::uint8_t with_timestamp = 0x10U;
    std::vector<Dlt_message> messages;
    std::size_t offset = 0;
    while (stream.size() - offset >= 4) {
        const std::uint8_t* header = stream.data() + offset;
        // The standard header's length is always big-endian.
        const std::size_t length = read_u16(header + 2, true);
        if (length < 4 || stream.size() - offset < length) {
            break;
        }
        const std::uint8_t header_type = header[0];
        std::size_t position = 4;
        position += (header_type & with_ecu_id) != 0U ? 4 : 0;
        std::optional<std::uint32_t> session_id;
        if ((header_type & with_session_id) != 0U && position + 4 <= length) {
            // The standard header's extra fields are big-endian as well.
            session_id = read_u32(header + position, true);
            position += 4;
        }
        position += (header_type & with_timestamp) != 0U ? 4 : 0;
        if ((header_type & use_extended_header) != 0U && position + 10 <= length) {
            const std::uint8_t message_info = header[position];
            Dlt_message message;
            message.session_id = session_id;
            message.verbose = (message_info & 0x01U) != 0U;
            const bool is_log = ((message_info >> 1U) & 0x07U) == 0U;
            message.level = static_cast<std::uint8_t>(message_info >> 4U);
            const std::size_t argument_count = header[position + 1];
            message.app_id = id_text(header + position + 2);
            message.context_id = id_text(header + position + 6);
            position += 10;
            if (is_log && message.verbose) {
                parse_arguments(header + position, length - position, argument_count,
                                (header_type & most_significant_byte_first) != 0U, message);
                messages.push_back(std::move(message));
            }
        }
        offset += length;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offset));
    return messages;
}

// Close-on-exec, so that programs the test starts later do not hold the connection.
int connect_to(std::uint16_t port)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(client);
        return -1;
    }
    return client;
}

bool wait_readable(int socket, std::chrono::milliseconds limit)
{
    pollfd readable{socket, POLLIN, 0};
    return poll(&readable, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

Private_dlt_daemon::Private_dlt_daemon(const std::string& directory, Setup setup)
    : directory_(directory), setup_(setup)
{
}

Private_dlt_daemon::~Private_dlt_daemon()
{
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (client_ >= 0) {
        close(client_);
    }
    stop_daemon();
    if (own_directory_) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

bool Private_dlt_daemon::start(std::chrono::milliseconds limit)
{
    return launch() && connect_client(limit);
}

bool Private_dlt_daemon::launch()
{
    if (directory_.empty()) {
        char directory_template[] = "/tmp/flashtally-dlt-XXXXXX";
        if (mkdtemp(directory_template) == nullptr) {
            return false;
        }
        directory_ = directory_template;
        own_directory_ = true;
    }
    port_ = free_port();
    const std::string config = directory_ + "/dlt.conf";
    if (!write_configuration(config)) {
        return false;
    }
    // The unprivileged daemon makes its FIFO and folder here, as in /tmp.
    if (setup_ == Setup::kDebian && ::chmod(directory_.c_str(), 01777) != 0) {
        return false;
    }
    // Everything the child needs is prepared here: between fork and exec only async-signal-safe calls are made.
    const std::string port_text = std::to_string(port_);
    const int output = open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Signals ignored or blocked by the test runner must not keep the daemon from stopping.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal_number : {SIGINT, SIGTERM, SIGPIPE}) {
            signal(signal_number, SIG_DFL);
        }
        if (setup_ == Setup::kDebian) {
            execl(SETPRIV_BINARY, SETPRIV_BINARY, "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  DLT_DAEMON_BINARY, "-c", config.c_str(), "-t", directory_.c_str(), "-p", port_text.c_str(),
                  static_cast<char*>(nullptr));
        } else {
            execl(DLT_DAEMON_BINARY, DLT_DAEMON_BINARY, "-c", config.c_str(), "-t", directory_.c_str(), "-p",
                  port_text.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(output);
    return pid_ > 0;
}

bool Private_dlt_daemon::write_configuration(const std::string& path) const
{
    const std::string private_paths = "ControlSocketPath = " + directory_ + "/dlt-ctrl.sock\n" +
                                      "PersistanceStoragePath = " + directory_ + "\n";
    std::ofstream config(path);
    if (setup_ == Setup::kTest) {
        config << "SendContextRegistration = 1\n"
               << "ECUId = TEST\n"
               << "LoggingMode = 0\n"
               << "LoggingLevel = 6\n"
               << "UDPConnectionSetup = 0\n"
               << private_paths;
        return static_cast<bool>(config);
    }
    std::ifstream debian("/etc/dlt.conf");
    if (!debian) {
        return false;
    }
    for (std::string line; std::getline(debian, line);) {
        if (line.rfind("ControlSocketPath", 0) != 0 && line.rfind("PersistanceStoragePath", 0) != 0 &&
            line.rfind("BindAddress", 0) != 0) {
            config << line << '\n';
        }
    }
    config << private_paths << "BindAddress = ::ffff:127.0.0.1\n";
    return static_cast<bool>(config);
}

// The daemon listens once it has made its pipe; gives up early when it has ended.
bool Private_dlt_daemon::connect_client(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && daemon_running()) {
        struct stat fifo {};
        if (stat((directory_ + "/dlt").c_str(), &fifo) == 0) {
            const int client = connect_to(port_);
            if (client >= 0) {
                client_ = client;
                thread_ = std::thread([this] { receive_loop(); });
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Private_dlt_daemon::daemon_running()
{
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Private_dlt_daemon::stop_daemon()
{
    if (!daemon_running()) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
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
            break;
        }
        stream_.insert(stream_.end(), buffer, buffer + received);
        std::vector<Message> parsed = parse_stream(stream_);
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.insert(messages_.end(), parsed.begin(), parsed.end());
        arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
}

std::vector<Private_dlt_daemon::Message> Private_dlt_daemon::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::optional<Private_dlt_daemon::Message> Private_dlt_daemon::take_next(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return taken_ < messages_.size() || closed_; });
    if (taken_ < messages_.size()) {
        return messages_[taken_++];
    }
    return std::nullopt;
}

}  // namespace testing
}  // namespace flashtally
