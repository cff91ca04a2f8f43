#pragma once

#include "test/config/temp_directory.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace flashtally {
namespace testing {

// A sysfs tree of a test's own: files and links below a temporary root, laid out as the kernel lays out the
// block, dev/block and fs folders.
class Fake_sysfs {
public:
    const std::string& root() const { return root_; }

    // Writes content to root/relative, creating the folders on the way.
    void write(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path path = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }

    // root/relative as a link to target (relative to the link's folder, as sysfs links are).
    void link(const std::string& relative, const std::string& target) const
    {
        const std::filesystem::path path = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }

    void make_directory(const std::string& relative) const
    {
        std::filesystem::create_directories(std::filesystem::path(root_) / relative);
    }

    // An eMMC disk with its registers, under devices/ with block/<disk> linking to it, as on a real machine.
    void emmc(const std::string& disk, const std::string& life_time, const std::string& pre_eol_info) const
    {
        const std::string folder = "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/" + disk;
        make_directory(folder);
        link("block/" + disk, "../" + folder);
        link(folder + "/device", "../..");
        if (!life_time.empty()) {
            write("devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/life_time", life_time);
        }
        if (!pre_eol_info.empty()) {
            write("devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/pre_eol_info", pre_eol_info);
        }
    }

    // Field 7 of the disk's stat: sectors written since boot.
    void stat(const std::string& disk, const std::string& sectors_written) const
    {
        write("block/" + disk + "/stat",
              "   75321    15358  3673338    17349    82364    25423 " + sectors_written + "   103949        0    20788"
              "   125181    19372      107 12424208     3362     9096      521\n");
    }

    void lifetime_writes(const std::string& file_system, const std::string& partition, const std::string& kib) const
    {
        write("fs/" + file_system + "/" + partition + "/lifetime_write_kbytes", kib);
    }

    // dev/block/MAJOR:MINOR of the file system that holds path, linked to target below root.
    void device_of(const std::string& path, const std::string& target) const
    {
        struct ::stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            throw std::runtime_error("cannot stat " + path);
        }
        link("dev/block/" + std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev)),
             "../../" + target);
    }

private:
    test::Temp_directory directory;
    std::string root_{directory.make_directory("sys")};
};

}  // namespace testing
}  // namespace flashtally
