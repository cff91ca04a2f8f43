#include "platform/per/src/storage_files.hpp"

#include "files/regular_file.hpp"
#include "platform/per/exceptions.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ara {
namespace per {
namespace detail {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error)
{
    const std::string text = what + " " + path + ": " + std::strerror(error);
    if (error == ENOENT) {
        throw ExceptionStorageLocationNotFound(text);
    }
    throw ExceptionPhysicalStorageError(text);
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes now so that a failing close is reported.
    int close()
    {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result;
    }

private:
    int descriptor_;
};

}  // namespace

bool path_exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_other_than_regular_file(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

void make_directories(const std::string& path)
{
    if (path.empty() || is_directory(path)) {
        return;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        make_directories(path.substr(0, slash));
    }
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        fail("Cannot create directory", path, errno);
    }
    if (!is_directory(path)) {
        throw ExceptionPhysicalStorageError("Not a directory: " + path);
    }
}

Read_status read_file(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& content)
{
    try {
        switch (flashtally::files::read_regular_file(path, max_size, flashtally::files::Symbolic_links::refuse,
                                                     content)) {
            case flashtally::files::Read_status::missing:
                return Read_status::kMissing;
            case flashtally::files::Read_status::not_regular:
                return Read_status::kNotRegular;
            case flashtally::files::Read_status::too_large:
                return Read_status::kTooLarge;
            case flashtally::files::Read_status::read:
                break;
        }
    } catch (const std::system_error& error) {
        throw ExceptionPhysicalStorageError(error.what());
    }
    return Read_status::kRead;
}

void write_new_file(const std::string& path, const std::vector<std::uint8_t>& content)
{
    remove_file(path);
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        fail("Cannot create", path, errno);
    }
    Descriptor file(descriptor);
    try {
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t count = ::write(file.get(), content.data() + done, content.size() - done);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("Cannot write", path, errno);
            }
            done += static_cast<std::size_t>(count);
        }
        if (::fsync(file.get()) != 0) {
            fail("Cannot sync", path, errno);
        }
        if (file.close() != 0) {
            fail("Cannot close", path, errno);
        }
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void sync_directory(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        fail("Cannot open directory", path, errno);
    }
    Descriptor directory(descriptor);
    if (::fsync(directory.get()) != 0 && errno != EINVAL) {
        fail("Cannot sync directory", path, errno);
    }
}

void rename_file(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail("Cannot rename " + from + " to", to, errno);
    }
}

void remove_file(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("Cannot remove", path, errno);
    }
}

bool link_file(const std::string& target, const std::string& alias)
{
    if (::link(target.c_str(), alias.c_str()) == 0) {
        return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV || errno == EMLINK) {
        return false;
    }
    fail("Cannot link " + target + " as", alias, errno);
}

File_lock::File_lock(const std::string& path, int timeout_ms)
    : descriptor_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR))
{
    if (descriptor_ < 0) {
        fail("Cannot open lock file", path, errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(descriptor_);
            if (error == EWOULDBLOCK) {
                throw ExceptionPhysicalStorageError("Storage is locked by another user: " + path);
            }
            fail("Cannot lock", path, error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

File_lock::~File_lock() { ::close(descriptor_); }

}  // namespace detail
}  // namespace per
}  // namespace ara
