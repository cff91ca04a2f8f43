#include "platform/log/logging.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::Log_piece;
using ara::log::LogLevel;
using ara::log::LogMode;
using Clock = std::chrono::steady_clock;

// One log message as a DLT client receives it over TCP.
struct Dlt_message {
    std::string app_id;
    std::string context_id;
    std::uint8_t level{0};
    bool verbose{false};
    std::vector<Log_piece> arguments;
    bool arguments_understood{true};
};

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

// Verbose arguments: a 32-bit type info, then the value; strings carry a
// 16-bit length that counts their terminating zero.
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
            message.arguments.emplace_back(std::string(reinterpret_cast<const char*>(data + offset), length - 1U));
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

// Splits the daemon's TCP stream into messages; consumes whole messages only.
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
        const std::size_t length = read_u16(header + 2, true);
        if (length < 4) {
            break;
        }
        if (stream.size() - offset < length) {
            break;
        }
        const std::uint8_t header_type = header[0];
        std::size_t position = 4;
        position += (header_type & with_ecu_id) != 0U ? 4 : 0;
        position += (header_type & with_session_id) != 0U ? 4 : 0;
        position += (header_type & with_timestamp) != 0U ? 4 : 0;
        if ((header_type & use_extended_header) != 0U && position + 10 <= length) {
            const std::uint8_t message_info = header[position];
            Dlt_message message;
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
                messages.push_back(message);
            }
        }
        offset += length;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(offset));
    return messages;
}

std::uint16_t free_tcp_port()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
}

int connect_to(std::uint16_t port)
{
    const int client = socket(AF_INET, SOCK_STREAM, 0);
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

// A dlt-daemon of its own: private pipe directory, control socket and port.
class Private_dlt_daemon {
public:
    bool start()
    {
        char directory_template[] = "/tmp/flashtally-dlt-XXXXXX";
        if (mkdtemp(directory_template) == nullptr) {
            return false;
        }
        directory_ = directory_template;
        port_ = free_tcp_port();
        const std::string config = directory_ + "/dlt.conf";
        std::ofstream(config) << "SendContextRegistration = 1\n"
                              << "ECUId = TEST\n"
                              << "LoggingMode = 0\n"
                              << "LoggingLevel = 6\n"
                              << "UDPConnectionSetup = 0\n"
                              << "ControlSocketPath = " << directory_ << "/dlt-ctrl.sock\n"
                              << "PersistanceStoragePath = " << directory_ << "\n";
        const std::string port_text = std::to_string(port_);
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = directory_ + "/daemon.log";
            std::FILE* out = std::freopen(log.c_str(), "w", stdout);
            (void)out;
            dup2(fileno(stdout), STDERR_FILENO);
            execl(DLT_DAEMON_BINARY, DLT_DAEMON_BINARY, "-c", config.c_str(), "-t", directory_.c_str(), "-p",
                  port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }

    // Connects a receiving client once the daemon listens, within the limit.
    int connect_client(std::chrono::seconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            struct stat fifo {};
            if (stat((directory_ + "/dlt").c_str(), &fifo) == 0) {
                const int client = connect_to(port_);
                if (client >= 0) {
                    return client;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    const std::string& directory() const { return directory_; }

    ~Private_dlt_daemon()
    {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

private:
    void stop()
    {
        if (pid_ <= 0) {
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
    }

    std::string directory_;
    std::uint16_t port_{0};
    pid_t pid_{-1};
};

// The receiving side of a DLT client connection.
class Dlt_receiver {
public:
    explicit Dlt_receiver(int client) : client_(client) {}
    ~Dlt_receiver() { close(client_); }
    Dlt_receiver(const Dlt_receiver&) = delete;
    Dlt_receiver& operator=(const Dlt_receiver&) = delete;

    // The first message, in arrival order, that satisfies the predicate within the limit.
    template <typename Predicate>
    std::optional<Dlt_message> receive_until(std::chrono::seconds limit, Predicate predicate)
    {
        const auto deadline = Clock::now() + limit;
        while (true) {
            while (!pending_.empty()) {
                const Dlt_message message = pending_.front();
                pending_.erase(pending_.begin());
                if (predicate(message)) {
                    return message;
                }
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            pollfd readable{client_, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) {
                continue;
            }
            std::uint8_t buffer[4096];
            const ssize_t received = recv(client_, buffer, sizeof(buffer), 0);
            if (received <= 0) {
                return std::nullopt;
            }
            stream_.insert(stream_.end(), buffer, buffer + received);
            const std::vector<Dlt_message> parsed = parse_stream(stream_);
            pending_.insert(pending_.end(), parsed.begin(), parsed.end());
        }
    }

private:
    int client_;
    std::vector<std::uint8_t> stream_;
    std::vector<Dlt_message> pending_;
};

TEST(Remote_logging, a_message_arrives_at_a_real_dlt_daemon_under_its_app_and_context_with_typed_pieces)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0) {
        GTEST_SKIP() << DLT_DAEMON_BINARY << " is not installed (Debian package dlt-daemon)";
    }
    Private_dlt_daemon daemon;
    ASSERT_TRUE(daemon.start());
    const int client = daemon.connect_client(std::chrono::seconds(10));
    ASSERT_GE(client, 0) << "dlt-daemon did not come up; see " << daemon.directory() << "/daemon.log";
    Dlt_receiver receiver(client);

    // The application reaches the private daemon through its pipe directory.
    setenv("DLT_PIPE_DIR", daemon.directory().c_str(), 1);
    // Made before initialisation: must be registered once logging starts.
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    ara::log::InitLogging("FTLY", "flashtally", LogLevel::kVerbose, LogMode::kRemote, "");
    ara::log::Logger& late = ara::log::CreateLogger("LATE", "made after initialisation");

    ara::log::LogStream(LogLevel::kDebug, data)
        << "Stats:" << std::string("app") << static_cast<std::int64_t>(-3) << static_cast<std::uint8_t>(200)
        << static_cast<std::uint32_t>(4000000000U) << static_cast<std::uint64_t>(18446744073709551615ULL);
    ara::log::LogStream(LogLevel::kWarn, late) << "late context";
    // Longer than one DLT message can carry.
    const std::string long_text(3000, 'j');
    ara::log::LogStream(LogLevel::kInfo, late) << "long" << long_text << static_cast<std::uint64_t>(42)
                                                << long_text;

    const auto statistics = receiver.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "DATA";
    });
    ASSERT_TRUE(statistics.has_value()) << "no FTLY/DATA message arrived";
    EXPECT_TRUE(statistics->verbose);
    EXPECT_EQ(statistics->level, 5U);
    EXPECT_TRUE(statistics->arguments_understood);
    const std::vector<Log_piece> expected{std::string("Stats:"),       std::string("app"),
                                          std::int64_t{-3},            std::uint8_t{200},
                                          std::uint32_t{4000000000U}, std::uint64_t{18446744073709551615ULL}};
    EXPECT_EQ(statistics->arguments, expected);

    const auto late_message = receiver.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "LATE";
    });
    ASSERT_TRUE(late_message.has_value()) << "no FTLY/LATE message arrived";
    EXPECT_EQ(late_message->level, 3U);
    EXPECT_EQ(late_message->arguments, std::vector<Log_piece>{std::string("late context")});

    const auto long_message = receiver.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "LATE" && message.level == 4U;
    });
    ASSERT_TRUE(long_message.has_value()) << "the long message did not arrive";
    // Both texts are cut, the first leaving room for the pieces after it.
    ASSERT_EQ(long_message->arguments.size(), 4U);
    EXPECT_EQ(std::get<std::string>(long_message->arguments[0]), "long");
    EXPECT_EQ(std::get<std::uint64_t>(long_message->arguments[2]), 42U);
    for (const std::size_t index : {1U, 3U}) {
        const auto& cut = std::get<std::string>(long_message->arguments[index]);
        EXPECT_LT(cut.size(), long_text.size()) << "piece " << index;
        ASSERT_GT(cut.size(), 3U) << "piece " << index;
        EXPECT_EQ(cut.substr(cut.size() - 3), "...") << "piece " << index;
        EXPECT_EQ(cut.find_first_not_of('j'), cut.size() - 3) << "piece " << index;
    }
    EXPECT_GT(std::get<std::string>(long_message->arguments[1]).size(), 1000U);
}

}  // namespace
