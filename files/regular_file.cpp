#include "files/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace flashtally {
namespace files {

namespace {

// Bytes asked of the kernel per read; the size the file reports is not trusted (it may grow, /proc reports 0).
constexpr std::size_t read_step = 64 * 1024;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }

private:
    int descriptor_{-1};
};

[[noreturn]] void fail(const char* what, const std::string& path)
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

struct Opened {
    Read_status status;
    Descriptor file;
};

// Opens without blocking: a FIFO without a writer opens at once, and is then seen to be no regular file.
Opened open_regular(const std::string& path, std::size_t max_size, Symbolic_links links)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Symbolic_links::refuse ? O_NOFOLLOW : 0);
    Descriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            return {Read_status::missing, Descriptor()};
        }
        if (errno == ELOOP && links == Symbolic_links::refuse) {
            return {Read_status::not_regular, Descriptor()};
        }
        fail("Cannot open", path);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        fail("Cannot inspect", path);
    }
    if (!S_ISREG(status.st_mode)) {
        return {Read_status::not_regular, Descriptor()};
    }
    if (static_cast<std::uint64_t>(status.st_size) > max_size) {
        return {Read_status::too_large, Descriptor()};
    }
    return {Read_status::read, std::move(file)};
}

template <typename Bytes>
Read_status read_into(const std::string& path, std::size_t max_size, Symbolic_links links, Bytes& content)
{
    content.clear();
    Opened opened = open_regular(path, max_size, links);
    if (opened.status != Read_status::read) {
        return opened.status;
    }
    // One byte beyond the bound tells a file that grew past it since it was inspected.
    std::size_t done = 0;
    for (;;) {
        const std::size_t room = std::min(read_step, max_size + 1 - done);
        content.resize(done + room);
        const ssize_t count = ::read(opened.file.get(), &content[done], room);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot read", path);
        }
        done += static_cast<std::size_t>(count);
        if (count == 0 || done > max_size) {
            break;
        }
    }
    content.resize(done);
    if (done > max_size) {
        content.clear();
        return Read_status::too_large;
    }
    return Read_status::read;
}

}  // namespace

Read_status read_regular_file(const std::string& path, std::size_t max_size, Symbolic_links links,
                              std::string& content)
{
    return read_into(path, max_size, links, content);
}

Read_status read_regular_file(const std::string& path, std::size_t max_size, Symbolic_links links,
                              std::vector<std::uint8_t>& content)
{
    return read_into(path, max_size, links, content);
}

std::string unread_reason(Read_status status, std::size_t max_size)
{
    switch (status) {
        case Read_status::missing:
            return std::system_category().message(ENOENT);
        case Read_status::not_regular:
            return "not a regular file";
        case Read_status::too_large:
            return "larger than " + std::to_string(max_size) + " bytes";
        case Read_status::read:
            break;
    }
    return "read";
}

std::string read_configuration_file(const std::string& path, std::size_t max_size)
{
    std::string content;
    Read_status status = Read_status::read;
    try {
        status = read_regular_file(path, max_size, Symbolic_links::follow, content);
    } catch (const std::system_error& error) {
        throw std::runtime_error(path + ": " + error.code().message());
    }
    if (status != Read_status::read) {
        throw std::runtime_error(path + ": " + unread_reason(status, max_size));
    }
    return content;
}

void check_configuration_file(const std::string& path, std::size_t max_size)
{
    Read_status status = Read_status::read;
    try {
        status = open_regular(path, max_size, Symbolic_links::follow).status;
    } catch (const std::system_error& error) {
        throw std::runtime_error(path + ": " + error.code().message());
    }
    if (status != Read_status::read) {
        throw std::runtime_error(path + ": " + unread_reason(status, max_size));
    }
}

}  // namespace files
}  // namespace flashtally
