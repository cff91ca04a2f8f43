#include "platform/log/src/dlt_daemon_link.hpp"

#include "platform/log/src/dlt_user_header.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ara {
namespace log {
namespace detail {
namespace {

// The bodies the daemon sends, packed: a level, a trace status and the context's index; an injection's index,
// service id and data length, then its data; a log state byte.
constexpr std::size_t log_level_bytes = 1 + 1 + 4;
constexpr std::size_t injection_bytes = 4 + 4 + 4;
constexpr std::size_t log_state_bytes = 1;

// The most the daemon sends in one message, as DLT applications receive it; a message that claims more is no
// message of the daemon's.
constexpr std::size_t max_incoming_message = 65535;

constexpr std::int8_t trace_status_off = 0;
// The daemon reads descriptions into a buffer of its own; longer ones are cut.
constexpr std::size_t max_description = 255;

void set_id(char (&id)[4], std::string_view text)
{
    std::memset(id, 0, sizeof(id));
    std::memcpy(id, text.data(), std::min(text.size(), sizeof(id)));
}

template <typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void put_header(std::string& out, std::uint32_t kind)
{
    out.append(dlt_user_header_pattern, sizeof(dlt_user_header_pattern));
    put(out, kind);
}

template <typename T>
T get(const char* in)
{
    T value;
    std::memcpy(&value, in, sizeof(value));
    return value;
}

}  // namespace

Dlt_daemon_link::~Dlt_daemon_link() { stop(); }

void Dlt_daemon_link::start(const std::string& app_id, const std::string& app_description)
{
    const char* folder = std::getenv("DLT_PIPE_DIR");
    start(app_id, app_description, folder != nullptr && *folder != '\0' ? folder : "/tmp");
}

void Dlt_daemon_link::start(const std::string& app_id, const std::string& app_description, const std::string& folder)
{
    set_id(app_id_, app_id);
    app_description_ = app_description.substr(0, max_description);
    pid_ = static_cast<std::int32_t>(::getpid());
    daemon_fifo_ = folder + "/dlt";
    const std::string own_folder = folder + "/dltpipes";
    own_fifo_ = own_folder + "/dlt" + std::to_string(pid_);
    // The folder is shared by every application, as the daemon's packaging makes it (sticky, writable by all);
    // made so here only when it is missing.
    if (::mkdir(own_folder.c_str(), 01777) == 0) {
        ::chmod(own_folder.c_str(), 01777);
    }
    // The daemon writes, nobody else reads; a FIFO of an earlier process with this pid goes first.
    ::unlink(own_fifo_.c_str());
    if (::mkfifo(own_fifo_.c_str(), S_IRUSR | S_IWUSR | S_IWGRP) == 0) {
        ::chmod(own_fifo_.c_str(), S_IRUSR | S_IWUSR | S_IWGRP);
    }
    reopen_incoming();
    attach();
}

void Dlt_daemon_link::reopen_incoming()
{
    if (incoming_ >= 0) {
        ::close(incoming_);
    }
    // Read-only: once the daemon's end closes, polling reports it, until the FIFO is opened anew. The folder is
    // writable by all: only a FIFO of this process's user is read, never what another left at that name.
    incoming_ = ::open(own_fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat status {};
    if (incoming_ >= 0 && (::fstat(incoming_, &status) != 0 || !S_ISFIFO(status.st_mode) ||
                           status.st_uid != ::geteuid())) {
        ::close(incoming_);
        incoming_ = -1;
    }
    incoming_bytes_.clear();
}

bool Dlt_daemon_link::attached() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outgoing_ >= 0;
}

bool Dlt_daemon_link::attach()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (outgoing_ >= 0) {
        return true;
    }
    if (stopped_ || daemon_fifo_.empty()) {
        return false;
    }
    outgoing_ = ::open(daemon_fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (outgoing_ < 0) {
        return false;
    }
    // Without a daemon a file could stand at the FIFO's name; the log goes nowhere but to a FIFO.
    struct stat status {};
    if (::fstat(outgoing_, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        detach_locked();
        return false;
    }
    std::string message;
    put_header(message, dlt_user_message_register_application);
    message.append(app_id_, sizeof(app_id_));
    put(message, pid_);
    put(message, static_cast<std::uint32_t>(app_description_.size()));
    message += app_description_;
    Write_result result = Write_result::written;
    bool registered = write_locked(message.data(), message.size(), result);
    for (std::size_t index = 0; registered && index < contexts_.size(); ++index) {
        registered = send_context_locked(index);
    }
    if (!registered) {
        // A registration the FIFO did not take is made again at the next attach, with all the others.
        detach_locked();
    }
    return registered;
}

std::size_t Dlt_daemon_link::add_context(const std::string& id, const std::string& description, std::uint8_t level)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Registered_context context{};
    set_id(context.id, id);
    context.description = description.substr(0, max_description);
    context.level = level;
    contexts_.push_back(std::move(context));
    const std::size_t index = contexts_.size() - 1;
    if (outgoing_ >= 0 && !send_context_locked(index)) {
        // Registered with the others at the next attach.
        detach_locked();
    }
    return index;
}

bool Dlt_daemon_link::send_context_locked(std::size_t index)
{
    const Registered_context& context = contexts_[index];
    std::string message;
    put_header(message, dlt_user_message_register_context);
    message.append(app_id_, sizeof(app_id_));
    message.append(context.id, sizeof(context.id));
    put(message, static_cast<std::int32_t>(index));
    put(message, static_cast<std::int8_t>(context.level));
    put(message, trace_status_off);
    put(message, pid_);
    put(message, static_cast<std::uint32_t>(context.description.size()));
    message += context.description;
    Write_result result = Write_result::written;
    return write_locked(message.data(), message.size(), result);
}

Dlt_daemon_link::Write_result Dlt_daemon_link::write(const char* bytes, std::size_t size)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Write_result result = Write_result::gone;
    if (outgoing_ >= 0) {
        write_locked(bytes, size, result);
    }
    return result;
}

bool Dlt_daemon_link::write_locked(const char* bytes, std::size_t size, Write_result& result)
{
    ssize_t written = -1;
    do {
        written = ::write(outgoing_, bytes, size);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(size)) {
        result = Write_result::written;
        return true;
    }
    // Within PIPE_BUF a FIFO takes all or nothing; anything else is no FIFO to rely on.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        result = Write_result::full;
        return false;
    }
    result = Write_result::gone;
    detach_locked();
    return false;
}

void Dlt_daemon_link::detach_locked()
{
    if (outgoing_ >= 0) {
        ::close(outgoing_);
        outgoing_ = -1;
    }
}

void Dlt_daemon_link::read_incoming(std::vector<Level_change>& changes)
{
    if (incoming_ < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(incoming_, buffer, sizeof(buffer));
        if (count > 0) {
            incoming_bytes_.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            // The daemon closed its end: it has gone, and a daemon started anew knows nothing of this application.
            parse_incoming(changes);
            reopen_incoming();
            std::lock_guard<std::mutex> lock(mutex_);
            detach_locked();
            return;
        }
        break;
    }
    parse_incoming(changes);
}

void Dlt_daemon_link::parse_incoming(std::vector<Level_change>& changes)
{
    const std::string_view pattern(dlt_user_header_pattern, sizeof(dlt_user_header_pattern));
    std::size_t position = 0;
    for (;;) {
        // Whatever does not start with the pattern is skipped up to the next one.
        const std::size_t start = incoming_bytes_.find(pattern.data(), position, pattern.size());
        if (start == std::string::npos) {
            position = incoming_bytes_.size() > pattern.size() - 1 ? incoming_bytes_.size() - (pattern.size() - 1)
                                                                   : 0;
            break;
        }
        position = start;
        if (incoming_bytes_.size() - position < dlt_user_header_bytes) {
            break;
        }
        const char* body = incoming_bytes_.data() + position + dlt_user_header_bytes;
        const std::size_t available = incoming_bytes_.size() - position - dlt_user_header_bytes;
        const auto kind = get<std::uint32_t>(incoming_bytes_.data() + position + sizeof(dlt_user_header_pattern));
        std::size_t body_size = 0;
        if (kind == dlt_user_message_log_level) {
            body_size = log_level_bytes;
        } else if (kind == dlt_user_message_injection) {
            if (available < injection_bytes) {
                break;
            }
            body_size = injection_bytes + get<std::uint32_t>(body + 8);
            if (body_size > max_incoming_message) {
                position += sizeof(dlt_user_header_pattern);
                continue;
            }
        } else if (kind == dlt_user_message_log_state) {
            body_size = log_state_bytes;
        } else {
            // A kind this end does not know: its length is unknown, so the next pattern starts the next message.
            position += sizeof(dlt_user_header_pattern);
            continue;
        }
        if (available < body_size) {
            break;
        }
        if (kind == dlt_user_message_log_level) {
            const auto index = get<std::int32_t>(body + 2);
            std::lock_guard<std::mutex> lock(mutex_);
            if (index >= 0 && static_cast<std::size_t>(index) < contexts_.size()) {
                contexts_[static_cast<std::size_t>(index)].level = static_cast<std::uint8_t>(body[0]);
                changes.push_back(Level_change{static_cast<std::size_t>(index), static_cast<std::uint8_t>(body[0])});
            }
        }
        position += dlt_user_header_bytes + body_size;
    }
    incoming_bytes_.erase(0, position);
}

void Dlt_daemon_link::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
        return;
    }
    stopped_ = true;
    if (outgoing_ >= 0) {
        std::string message;
        put_header(message, dlt_user_message_unregister_application);
        message.append(app_id_, sizeof(app_id_));
        put(message, pid_);
        Write_result result = Write_result::written;
        write_locked(message.data(), message.size(), result);
        detach_locked();
    }
    if (incoming_ >= 0) {
        ::close(incoming_);
        incoming_ = -1;
    }
    if (!own_fifo_.empty()) {
        ::unlink(own_fifo_.c_str());
    }
}

}  // namespace detail
}  // namespace log
}  // namespace ara
