#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace flashtally {
namespace test {

// A datagram socket standing in for the service manager's notify socket.
// While it exists NOTIFY_SOCKET names it; the previous value comes back after.
class Notify_socket {
public:
    Notify_socket()
    {
        char directory_template[] = "/tmp/flashtally-notify-XXXXXX";
        if (mkdtemp(directory_template) == nullptr) {
            return;
        }
        directory_ = directory_template;
        path_ = directory_ + "/notify";
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(socket_);
            socket_ = -1;
        }
        const char* previous = getenv("NOTIFY_SOCKET");
        if (previous != nullptr) {
            previous_ = previous;
        }
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }

    ~Notify_socket()
    {
        if (previous_) {
            setenv("NOTIFY_SOCKET", previous_->c_str(), 1);
        } else {
            unsetenv("NOTIFY_SOCKET");
        }
        if (socket_ >= 0) {
            close(socket_);
        }
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }

    Notify_socket(const Notify_socket&) = delete;
    Notify_socket& operator=(const Notify_socket&) = delete;

    bool ready() const { return socket_ >= 0; }
    const std::string& path() const { return path_; }

    // The next datagram, or nothing when none arrives within the limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const
    {
        pollfd readable{socket_, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(limit.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[512];
        const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
        if (received < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(received));
    }

    // Makes further notifications fail: nothing listens at the path any more.
    void close_socket()
    {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
        unlink(path_.c_str());
    }

private:
    std::string directory_;
    std::string path_;
    int socket_{-1};
    std::optional<std::string> previous_;
};

// Sets or clears an environment variable for the life of the object.
class Scoped_environment {
public:
    Scoped_environment(const char* name, const char* value) : name_(name)
    {
        const char* previous = getenv(name);
        if (previous != nullptr) {
            previous_ = previous;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~Scoped_environment()
    {
        if (previous_) {
            setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    Scoped_environment(const Scoped_environment&) = delete;
    Scoped_environment& operator=(const Scoped_environment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace test
}  // namespace flashtally
