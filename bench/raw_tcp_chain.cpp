// flashtally-bench-raw: what plain loopback TCP costs for the messages of one DID read, as the yardstick of the
// daemon's figures. Blocking sockets with TCP_NODELAY, a thread per connection, messages framed like SOME/IP (a
// 16-byte header whose length field gives the rest), server and relay in processes of their own.
//
//   1 hop:  client -> server -> client
//   2 hops: client -> relay -> server -> relay -> client (the daemon's place is the relay's)

#include "cli/command_line.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t header_size = 16;
// The length field counts the bytes after itself: the rest of the header and the payload.
constexpr std::size_t length_field_offset = 4;
constexpr std::size_t header_after_length = 8;

struct Options {
    int hops{1};
    std::size_t request{4};
    std::size_t answer{489};
    std::size_t inner_request{0};
    std::size_t inner_answer{1504};
    std::size_t clients{1};
    std::size_t reads{2000};
    std::size_t warmup{0};
    bool warmup_given{false};
    std::string address{"127.0.0.1"};
    bool json{false};
};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void write_all(int socket, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("send");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// False when the peer closed the connection before the first byte.
bool read_exact(int socket, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t received = ::recv(socket, data + done, size - done, 0);
        if (received == 0) {
            if (done == 0) {
                return false;
            }
            throw std::runtime_error("connection closed inside a message");
        }
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("recv");
        }
        done += static_cast<std::size_t>(received);
    }
    return true;
}

// A message with a payload of the given size; only the length field matters to the receiver.
std::vector<std::uint8_t> make_message(std::size_t payload_size)
{
    std::vector<std::uint8_t> message(header_size + payload_size, 0x5A);
    const auto length = htonl(static_cast<std::uint32_t>(header_after_length + payload_size));
    std::memcpy(message.data() + length_field_offset, &length, sizeof(length));
    return message;
}

// Reads one whole message into buffer; false at the end of the connection.
bool read_message(int socket, std::vector<std::uint8_t>& buffer)
{
    buffer.resize(header_size);
    if (!read_exact(socket, buffer.data(), header_size)) {
        return false;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, buffer.data() + length_field_offset, sizeof(length));
    length = ntohl(length);
    if (length < header_after_length) {
        throw std::runtime_error("length field below the header");
    }
    const std::size_t payload_size = length - header_after_length;
    buffer.resize(header_size + payload_size);
    if (!read_exact(socket, buffer.data() + header_size, payload_size)) {
        throw std::runtime_error("connection closed inside a message");
    }
    return true;
}

void set_no_delay(int socket)
{
    const int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        fail("TCP_NODELAY");
    }
}

sockaddr_in endpoint(const std::string& address, std::uint16_t port)
{
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &socket_address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    return socket_address;
}

// A listening socket on an ephemeral port of the address; returns the socket and sets port.
int listen_on(const std::string& address, std::uint16_t& port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        fail("socket");
    }
    sockaddr_in local = endpoint(address, 0);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        fail("bind " + address);
    }
    if (::listen(socket, 1024) != 0) {
        fail("listen");
    }
    socklen_t length = sizeof(local);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return socket;
}

int connect_to(const std::string& address, std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        fail("socket");
    }
    const sockaddr_in remote = endpoint(address, port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0) {
        fail("connect");
    }
    set_no_delay(socket);
    return socket;
}

// Accepts connections for ever, each served by serve_connection on a thread of its own.
template <typename Serve>
[[noreturn]] void accept_loop(int listener, Serve serve_connection)
{
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            fail("accept");
        }
        set_no_delay(connection);
        std::thread([connection, serve_connection] {
            try {
                serve_connection(connection);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "flashtally-bench-raw: %s\n", error.what());
            }
            ::close(connection);
        }).detach();
    }
}

// Answers every message with a message of answer_size payload bytes.
[[noreturn]] void run_server(int listener, std::size_t answer_size)
{
    accept_loop(listener, [answer_size](int connection) {
        const std::vector<std::uint8_t> answer = make_message(answer_size);
        std::vector<std::uint8_t> request;
        while (read_message(connection, request)) {
            write_all(connection, answer.data(), answer.size());
        }
    });
}

// Turns each message of a client into one call of the server and answers when the server has.
[[noreturn]] void run_relay(int listener, const Options& options, std::uint16_t server_port)
{
    accept_loop(listener, [options, server_port](int connection) {
        const int upstream = connect_to(options.address, server_port);
        const std::vector<std::uint8_t> inner_request = make_message(options.inner_request);
        const std::vector<std::uint8_t> answer = make_message(options.answer);
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> inner_answer;
        while (read_message(connection, request)) {
            write_all(upstream, inner_request.data(), inner_request.size());
            if (!read_message(upstream, inner_answer)) {
                break;
            }
            write_all(connection, answer.data(), answer.size());
        }
        ::close(upstream);
    });
}

// Runs body in a child process that ends with this one.
template <typename Body>
pid_t spawn(Body body)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        try {
            body();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "flashtally-bench-raw: %s\n", error.what());
        }
        ::_exit(1);
    }
    return child;
}

struct Client_figures {
    std::vector<double> latencies_us;
    std::size_t failed{0};
};

double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty()) {
        return 0.0;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void run_client(const Options& options, std::uint16_t port, std::atomic<std::size_t>& ready, std::atomic<bool>& go,
                Client_figures& figures)
{
    const int socket = connect_to(options.address, port);
    const std::vector<std::uint8_t> request = make_message(options.request);
    std::vector<std::uint8_t> answer;
    const auto one_read = [&] {
        write_all(socket, request.data(), request.size());
        return read_message(socket, answer) && answer.size() == header_size + options.answer;
    };
    for (std::size_t read = 0; read < options.warmup; ++read) {
        one_read();
    }
    ++ready;
    while (!go.load()) {
        std::this_thread::yield();
    }
    figures.latencies_us.reserve(options.reads);
    for (std::size_t read = 0; read < options.reads; ++read) {
        const auto begin = Clock::now();
        const bool answered = one_read();
        const auto end = Clock::now();
        if (answered) {
            figures.latencies_us.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        } else {
            ++figures.failed;
        }
    }
    ::close(socket);
}

std::size_t parse_size(const std::string& option, const char* text)
{
    return static_cast<std::size_t>(flashtally::cli::parse_unsigned(option, text, 1U << 24));
}

const char* usage()
{
    return "usage: flashtally-bench-raw [--hops 1|2] [--request B] [--answer B] [--inner-request B]\n"
           "                            [--inner-answer B] [--clients K] [--reads R] [--warmup W]\n"
           "                            [--address A] [--json]\n"
           "  sizes are payload bytes; every message also carries a 16-byte header\n"
           "  --request/--answer: between client and the next hop (defaults 4 and 489, a DID 0x17F0 read)\n"
           "  --inner-request/--inner-answer: between relay and server with --hops 2 (defaults 0 and 1504)\n"
           "  --reads: reads per client after --warmup reads (default a tenth of the reads)\n";
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        const auto value = [&]() -> const char* {
            if (index + 1 >= argc) {
                throw std::invalid_argument(name + " needs a value");
            }
            return argv[++index];
        };
        if (name == "--hops") {
            options.hops = static_cast<int>(parse_size(name, value()));
            if (options.hops != 1 && options.hops != 2) {
                throw std::invalid_argument("--hops takes 1 or 2");
            }
        } else if (name == "--request") {
            options.request = parse_size(name, value());
        } else if (name == "--answer") {
            options.answer = parse_size(name, value());
        } else if (name == "--inner-request") {
            options.inner_request = parse_size(name, value());
        } else if (name == "--inner-answer") {
            options.inner_answer = parse_size(name, value());
        } else if (name == "--clients") {
            options.clients = std::max<std::size_t>(1, parse_size(name, value()));
        } else if (name == "--reads") {
            options.reads = std::max<std::size_t>(1, parse_size(name, value()));
        } else if (name == "--warmup") {
            options.warmup = parse_size(name, value());
            options.warmup_given = true;
        } else if (name == "--address") {
            options.address = value();
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--help" || name == "-h") {
            std::fputs(usage(), stdout);
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (!options.warmup_given) {
        options.warmup = options.reads / 10;
    }
    return options;
}

int run(const Options& options)
{
    // Both children are started before any thread of this process exists.
    std::uint16_t server_port = 0;
    const int server_listener = listen_on(options.address, server_port);
    const std::size_t server_answer = options.hops == 1 ? options.answer : options.inner_answer;
    std::vector<pid_t> children{spawn([&] { run_server(server_listener, server_answer); })};
    std::uint16_t client_port = server_port;
    if (options.hops == 2) {
        const int relay_listener = listen_on(options.address, client_port);
        children.push_back(spawn([&] { run_relay(relay_listener, options, server_port); }));
        ::close(relay_listener);
    }
    ::close(server_listener);

    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<Client_figures> figures(options.clients);
    std::vector<std::thread> clients;
    std::atomic<std::size_t> failures{0};
    for (std::size_t client = 0; client < options.clients; ++client) {
        clients.emplace_back([&, client] {
            try {
                run_client(options, client_port, ready, go, figures[client]);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "flashtally-bench-raw: client: %s\n", error.what());
                ++failures;
                ++ready;
            }
        });
    }
    // The measured reads of all clients start together, after every client's warm-up.
    while (ready.load() < options.clients) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto begin = Clock::now();
    go = true;
    for (auto& client : clients) {
        client.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    std::vector<double> latencies;
    std::size_t failed = failures.load();
    for (const auto& client : figures) {
        latencies.insert(latencies.end(), client.latencies_us.begin(), client.latencies_us.end());
        failed += client.failed;
    }
    std::sort(latencies.begin(), latencies.end());
    const double reads_per_second = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0.0;
    if (options.json) {
        std::printf("{\"hops\":%d,\"clients\":%zu,\"answered\":%zu,\"failed\":%zu,\"elapsed_s\":%.6f,"
                    "\"reads_per_second\":%.1f,\"p50_us\":%.1f,\"p99_us\":%.1f}\n",
                    options.hops, options.clients, latencies.size(), failed, seconds, reads_per_second,
                    percentile(latencies, 0.50), percentile(latencies, 0.99));
    } else {
        std::printf("hops: %d, clients: %zu, answered: %zu, failed: %zu\n%.0f reads/s, p50 %.1f us, p99 %.1f us\n",
                    options.hops, options.clients, latencies.size(), failed, reads_per_second,
                    percentile(latencies, 0.50), percentile(latencies, 0.99));
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flashtally-bench-raw: %s\n%s", error.what(), usage());
        return 1;
    }
}
