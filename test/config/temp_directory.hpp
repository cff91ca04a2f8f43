#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace flashtally {
namespace test {

// A fresh directory below the system's temporary directory, removed with its content on destruction.
class Temp_directory {
public:
    Temp_directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "flashtally-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        root = buffer.data();
    }

    ~Temp_directory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    Temp_directory(const Temp_directory&) = delete;
    Temp_directory& operator=(const Temp_directory&) = delete;

    // The path of name inside the directory; nothing is created.
    std::string path_of(const std::string& name) const { return (root / name).string(); }

    // Writes content byte for byte to a new file and returns its path.
    std::string write_file(const std::string& name, const std::string& content) const
    {
        const std::string path = path_of(name);
        std::ofstream stream(path, std::ios::out | std::ios::binary | std::ios::trunc);
        stream << content;
        stream.close();
        if (!stream) {
            throw std::runtime_error("cannot write test file " + path);
        }
        return path;
    }

    std::string make_directory(const std::string& name) const
    {
        const std::string path = path_of(name);
        std::filesystem::create_directory(path);
        return path;
    }

    std::string make_fifo(const std::string& name) const
    {
        const std::string path = path_of(name);
        if (::mkfifo(path.c_str(), 0600) != 0) {
            throw std::system_error(errno, std::generic_category(), "mkfifo");
        }
        return path;
    }

    std::string make_symlink(const std::string& name, const std::string& target) const
    {
        const std::string path = path_of(name);
        std::filesystem::create_symlink(target, path);
        return path;
    }

private:
    std::filesystem::path root;
};

}  // namespace test
}  // namespace flashtally
