#include "wear/sysfs_device_wear_source.hpp"

#include "files/regular_file.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace flashtally {
namespace diagnostics {

namespace {

namespace fs = std::filesystem;

// A sysfs attribute is at most a page; the values read here fit in a few dozen bytes.
constexpr std::size_t attribute_size_limit = 4096;
// How far up from a UFS disk's device the host controller with the health descriptor may be.
constexpr int ufs_host_search_depth = 8;
constexpr std::uint64_t sector_bytes = 512;

// The text of a regular file of at most the size limit; none when it is missing or cannot be read.
boost::optional<std::string> read_attribute(const std::string& path)
{
    std::string text;
    try {
        if (files::read_regular_file(path, attribute_size_limit, files::Symbolic_links::follow, text) ==
            files::Read_status::read) {
            return text;
        }
    } catch (const std::system_error&) {
        // Unreadable (permissions, an I/O error of the device behind it): unknown like a missing file.
    }
    return boost::none;
}

std::vector<std::string> words_of(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// A whole word as a number: decimal, or hexadecimal after 0x as the kernel writes the device registers.
boost::optional<std::uint64_t> number_of(const std::string& word)
{
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const char* first = word.data() + (hex ? 2 : 0);
    const char* last = word.data() + word.size();
    std::uint64_t value = 0;
    const auto result = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || result.ec != std::errc() || result.ptr != last) {
        return boost::none;
    }
    return value;
}

// A register value in its defined range; 0x00 (not defined) and reserved values are unknown.
boost::optional<std::uint8_t> register_value(const std::string& word, std::uint8_t highest)
{
    const auto value = number_of(word);
    if (!value || *value == 0 || *value > highest) {
        return boost::none;
    }
    return static_cast<std::uint8_t>(*value);
}

boost::optional<std::uint8_t> register_file(const fs::path& path, std::uint8_t highest)
{
    const auto text = read_attribute(path.string());
    if (!text) {
        return boost::none;
    }
    const auto words = words_of(*text);
    return words.size() == 1 ? register_value(words[0], highest) : boost::none;
}

// eMMC: "0x01 0x02" in life_time, "0x01" in pre_eol_info.
void read_emmc_registers(const fs::path& device, Device_wear& wear)
{
    if (const auto life_time = read_attribute((device / "life_time").string())) {
        const auto words = words_of(*life_time);
        if (words.size() == 2) {
            wear.life_time_estimate_a = register_value(words[0], life_time_exceeded);
            wear.life_time_estimate_b = register_value(words[1], life_time_exceeded);
        }
    }
    wear.pre_eol_info = register_file(device / "pre_eol_info", pre_eol_urgent);
}

// UFS keeps its health descriptor on the host controller, an ancestor of the disk's SCSI device.
void read_ufs_registers(const fs::path& device, Device_wear& wear)
{
    std::error_code error;
    fs::path folder = fs::canonical(device, error);
    if (error) {
        return;
    }
    for (int depth = 0; depth < ufs_host_search_depth && folder.has_relative_path(); ++depth) {
        const fs::path health = folder / "health_descriptor";
        if (fs::is_directory(health, error)) {
            wear.life_time_estimate_a = register_file(health / "life_time_estimation_a", life_time_exceeded);
            wear.life_time_estimate_b = register_file(health / "life_time_estimation_b", life_time_exceeded);
            wear.pre_eol_info = register_file(health / "eol_info", pre_eol_urgent);
            return;
        }
        folder = folder.parent_path();
    }
}

// Field 7 of the disk's stat: sectors of 512 bytes written since boot.
boost::optional<std::uint64_t> written_since_boot_kib(const fs::path& disk)
{
    constexpr std::size_t sectors_written_field = 6;
    const auto text = read_attribute((disk / "stat").string());
    if (!text) {
        return boost::none;
    }
    const auto words = words_of(*text);
    if (words.size() <= sectors_written_field) {
        return boost::none;
    }
    const auto sectors = number_of(words[sectors_written_field]);
    if (!sectors) {
        return boost::none;
    }
    return *sectors / (1024 / sector_bytes);
}

boost::optional<std::uint64_t> lifetime_written_kib(const fs::path& sysfs_root, const std::string& partition)
{
    for (const char* file_system : {"ext4", "f2fs"}) {
        const fs::path counter = sysfs_root / "fs" / file_system / partition / "lifetime_write_kbytes";
        const auto text = read_attribute(counter.string());
        if (!text) {
            continue;
        }
        const auto words = words_of(*text);
        return words.size() == 1 ? number_of(words[0]) : boost::none;
    }
    return boost::none;
}

}  // namespace

boost::optional<Block_device_names> block_device_holding(const std::string& sysfs_root, const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return boost::none;
    }
    const fs::path link = fs::path(sysfs_root) / "dev" / "block" /
                          (std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)));
    std::error_code error;
    const fs::path device = fs::canonical(link, error);
    if (error || !device.has_filename()) {
        return boost::none;
    }
    Block_device_names names;
    names.partition = device.filename().string();
    // A partition's folder lies in its disk's folder and has a partition attribute.
    const bool is_partition = fs::exists(device / "partition", error);
    names.disk = is_partition ? device.parent_path().filename().string() : names.partition;
    return names;
}

Sysfs_device_wear_source::Sysfs_device_wear_source(const Wear_config& config, std::string state_directory)
    : device(config.device == auto_device ? "" : config.device),
      partition(config.partition),
      sysfs_root(config.sysfs_root),
      state_directory(std::move(state_directory))
{
}

Device_wear Sysfs_device_wear_source::read() const
{
    Device_wear wear;
    wear.device = device;
    wear.partition = partition;
    if (wear.device.empty() || wear.partition.empty()) {
        if (const auto holding = block_device_holding(sysfs_root, state_directory)) {
            wear.device = wear.device.empty() ? holding->disk : wear.device;
            wear.partition = wear.partition.empty() ? holding->partition : wear.partition;
        }
    }
    const fs::path root(sysfs_root);
    if (!wear.device.empty()) {
        const fs::path disk = root / "block" / wear.device;
        read_emmc_registers(disk / "device", wear);
        if (!wear.life_time_estimate_a && !wear.life_time_estimate_b && !wear.pre_eol_info) {
            read_ufs_registers(disk / "device", wear);
        }
        wear.device_written_since_boot_kib = written_since_boot_kib(disk);
    }
    if (!wear.partition.empty()) {
        wear.file_system_lifetime_written_kib = lifetime_written_kib(root, wear.partition);
    }
    return wear;
}

}  // namespace diagnostics
}  // namespace flashtally
