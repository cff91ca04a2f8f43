#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace flashtally {
namespace test {

// A fresh storage directory below the system's temporary directory, removed with its content on destruction.
class State_directory {
public:
    State_directory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "flashtally-kvs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        root_ = pattern;
    }

    ~State_directory()
    {
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    State_directory(const State_directory&) = delete;
    State_directory& operator=(const State_directory&) = delete;

    const std::string& path() const { return root_; }
    std::string path_of(const std::string& name) const { return root_ + "/" + name; }

    // Names of the files in the directory, sorted.
    std::vector<std::string> file_names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::uint8_t> read_bytes(const std::string& path)
    {
        std::ifstream stream(path, std::ios::binary | std::ios::ate);
        if (!stream) {
            throw std::runtime_error("cannot read " + path);
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.tellg()));
        stream.seekg(0);
        stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!stream) {
            throw std::runtime_error("cannot read " + path);
        }
        return bytes;
    }

    static void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream stream(path, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        stream.close();
        if (!stream) {
            throw std::runtime_error("cannot write " + path);
        }
    }

private:
    std::string root_;
};

}  // namespace test
}  // namespace flashtally
