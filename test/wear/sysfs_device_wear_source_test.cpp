#include "wear/sysfs_device_wear_source.hpp"

#include "test/config/temp_directory.hpp"
#include "test/wear/fake_sysfs.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using flashtally::diagnostics::Device_wear;
using flashtally::diagnostics::Sysfs_device_wear_source;
using flashtally::diagnostics::Wear_config;
using flashtally::testing::Fake_sysfs;
using Byte = boost::optional<std::uint8_t>;
using Kib = boost::optional<std::uint64_t>;

Wear_config config_of(const Fake_sysfs& sysfs, const std::string& device, const std::string& partition = "")
{
    Wear_config config;
    config.sysfs_root = sysfs.root();
    config.device = device;
    config.partition = partition;
    return config;
}

Device_wear read(const Fake_sysfs& sysfs, const std::string& device, const std::string& partition = "",
                 const std::string& state_directory = "/nonexistent-state-directory")
{
    return Sysfs_device_wear_source(config_of(sysfs, device, partition), state_directory).read();
}

struct Emmc_case {
    const char* name;
    const char* life_time;
    const char* pre_eol_info;
    Byte a;
    Byte b;
    Byte pre_eol;
};

class Emmc_registers : public ::testing::TestWithParam<Emmc_case> {};

TEST_P(Emmc_registers, are_read_in_their_defined_range_and_unknown_otherwise)
{
    const Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", GetParam().life_time, GetParam().pre_eol_info);

    const Device_wear wear = read(sysfs, "mmcblk0");

    EXPECT_EQ(wear.device, "mmcblk0");
    EXPECT_EQ(wear.life_time_estimate_a, GetParam().a);
    EXPECT_EQ(wear.life_time_estimate_b, GetParam().b);
    EXPECT_EQ(wear.pre_eol_info, GetParam().pre_eol);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Emmc_registers,
    ::testing::Values(Emmc_case{"new_device", "0x01 0x01\n", "0x01\n", 1, 1, 1},
                      Emmc_case{"half_used", "0x05 0x06\n", "0x01\n", 5, 6, 1},
                      Emmc_case{"at_the_warning_levels", "0x09 0x02\n", "0x02\n", 9, 2, 2},
                      Emmc_case{"end_of_life", "0x0a 0x0b\n", "0x03\n", 10, 11, 3},
                      Emmc_case{"upper_case_hex", "0x0A 0x0B\n", "0x03\n", 10, 11, 3},
                      Emmc_case{"not_defined_reads_unknown", "0x00 0x00\n", "0x00\n", {}, {}, {}},
                      Emmc_case{"reserved_values_read_unknown", "0x0c 0x02\n", "0x04\n", {}, 2, {}},
                      Emmc_case{"decimal_is_taken", "3 4\n", "1\n", 3, 4, 1},
                      Emmc_case{"one_value_only", "0x01\n", "0x01 0x02\n", {}, {}, {}},
                      Emmc_case{"garbage", "0xzz 0x01x\n", "urgent\n", {}, {}, {}},
                      Emmc_case{"empty_files", "\n", "\n", {}, {}, {}},
                      Emmc_case{"files_missing", "", "", {}, {}, {}}),
    [](const ::testing::TestParamInfo<Emmc_case>& info) { return std::string(info.param.name); });

TEST(Sysfs_device_wear_source, reads_the_health_descriptor_of_a_ufs_host_above_the_disk)
{
    const Fake_sysfs sysfs;
    const std::string host = "devices/platform/soc/1d84000.ufshc";
    const std::string disk = host + "/host0/target0:0:0/0:0:0:0/block/sda";
    sysfs.make_directory(disk);
    sysfs.link("block/sda", "../" + disk);
    sysfs.link(disk + "/device", "../..");
    sysfs.write(host + "/health_descriptor/life_time_estimation_a", "0x03\n");
    sysfs.write(host + "/health_descriptor/life_time_estimation_b", "0x0A\n");
    sysfs.write(host + "/health_descriptor/eol_info", "0x02\n");
    sysfs.stat("sda", "4096");

    const Device_wear wear = read(sysfs, "sda");

    EXPECT_EQ(wear.life_time_estimate_a, Byte(3));
    EXPECT_EQ(wear.life_time_estimate_b, Byte(10));
    EXPECT_EQ(wear.pre_eol_info, Byte(2));
    EXPECT_EQ(wear.device_written_since_boot_kib, Kib(2048));
}

TEST(Sysfs_device_wear_source, a_ufs_device_without_health_descriptor_knows_only_its_writes)
{
    const Fake_sysfs sysfs;
    const std::string disk = "devices/platform/soc/1d84000.ufshc/host0/target0:0:0/0:0:0:0/block/sda";
    sysfs.make_directory(disk);
    sysfs.link("block/sda", "../" + disk);
    sysfs.link(disk + "/device", "../..");
    sysfs.stat("sda", "10");

    const Device_wear wear = read(sysfs, "sda");

    EXPECT_FALSE(wear.life_time_estimate_a || wear.life_time_estimate_b || wear.pre_eol_info);
    EXPECT_EQ(wear.device_written_since_boot_kib, Kib(5));
}

TEST(Sysfs_device_wear_source, counts_the_sectors_written_since_boot_and_the_lifetime_writes_of_the_file_system)
{
    const Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", "0x01 0x02\n", "0x01\n");
    sysfs.stat("mmcblk0", "22606025");
    sysfs.lifetime_writes("ext4", "mmcblk0p2", "11385457\n");

    const Device_wear wear = read(sysfs, "mmcblk0", "mmcblk0p2");

    EXPECT_EQ(wear.device_written_since_boot_kib, Kib(11303012)) << "512-byte sectors, a half KiB dropped";
    EXPECT_EQ(wear.file_system_lifetime_written_kib, Kib(11385457));
    EXPECT_EQ(wear.partition, "mmcblk0p2");
}

TEST(Sysfs_device_wear_source, takes_the_lifetime_writes_of_f2fs_where_ext4_has_none)
{
    const Fake_sysfs sysfs;
    sysfs.lifetime_writes("f2fs", "mmcblk0p3", "18446744073709551615\n");

    EXPECT_EQ(read(sysfs, "mmcblk0", "mmcblk0p3").file_system_lifetime_written_kib, Kib(18446744073709551615ULL));
}

struct Broken_counter_case {
    const char* name;
    const char* stat;
    const char* lifetime_write_kbytes;
};

class Broken_counters : public ::testing::TestWithParam<Broken_counter_case> {};

TEST_P(Broken_counters, read_as_unknown)
{
    const Fake_sysfs sysfs;
    sysfs.write("block/mmcblk0/stat", GetParam().stat);
    sysfs.lifetime_writes("ext4", "mmcblk0p1", GetParam().lifetime_write_kbytes);

    const Device_wear wear = read(sysfs, "mmcblk0", "mmcblk0p1");

    EXPECT_FALSE(wear.device_written_since_boot_kib);
    EXPECT_FALSE(wear.file_system_lifetime_written_kib);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Broken_counters,
    ::testing::Values(Broken_counter_case{"empty", "", ""},
                      Broken_counter_case{"too_few_fields", "1 2 3 4 5 6\n", "12 34\n"},
                      Broken_counter_case{"not_numbers", "1 2 3 4 5 6 seven 8\n", "many\n"},
                      Broken_counter_case{"beyond_64_bits", "1 2 3 4 5 6 18446744073709551616 8\n",
                                          "18446744073709551616\n"},
                      Broken_counter_case{"negative", "1 2 3 4 5 6 -7 8\n", "-1\n"}),
    [](const ::testing::TestParamInfo<Broken_counter_case>& info) { return std::string(info.param.name); });

TEST(Sysfs_device_wear_source, a_device_that_is_not_there_is_unknown_throughout)
{
    const Fake_sysfs sysfs;

    const Device_wear wear = read(sysfs, "mmcblk7", "mmcblk7p1");

    EXPECT_EQ(wear.device, "mmcblk7");
    EXPECT_FALSE(wear.life_time_estimate_a || wear.life_time_estimate_b || wear.pre_eol_info);
    EXPECT_FALSE(wear.device_written_since_boot_kib || wear.file_system_lifetime_written_kib);
}

TEST(Sysfs_device_wear_source, files_that_cannot_be_read_are_unknown_and_never_block)
{
    const Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", "", "");
    const std::string card = sysfs.root() + "/devices/platform/mmc0/mmc_host/mmc0/mmc0:0001";
    // A folder, a FIFO nobody writes to, and a link that leads nowhere, each where a value file belongs.
    std::filesystem::create_directory(card + "/life_time");
    ASSERT_EQ(::mkfifo((card + "/pre_eol_info").c_str(), 0600), 0);
    sysfs.link("block/mmcblk0/stat", "stat-of-nothing");
    sysfs.make_directory("fs/ext4/mmcblk0p1");
    sysfs.link("fs/ext4/mmcblk0p1/lifetime_write_kbytes", "lifetime_write_kbytes");

    const Device_wear wear = read(sysfs, "mmcblk0", "mmcblk0p1");

    EXPECT_FALSE(wear.life_time_estimate_a || wear.life_time_estimate_b || wear.pre_eol_info);
    EXPECT_FALSE(wear.device_written_since_boot_kib || wear.file_system_lifetime_written_kib);
}

// "auto": the disk is found through dev/block/MAJOR:MINOR of the state directory's file system.
class Auto_device : public ::testing::Test {
protected:
    flashtally::test::Temp_directory state;
    Fake_sysfs sysfs;
};

TEST_F(Auto_device, a_partition_leads_to_its_disk_and_is_the_default_file_system)
{
    sysfs.emmc("mmcblk0", "0x02 0x03\n", "0x01\n");
    const std::string disk_folder = "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
    sysfs.write(disk_folder + "/mmcblk0p2/partition", "2\n");
    sysfs.device_of(state.path_of(""), disk_folder + "/mmcblk0p2");
    sysfs.stat("mmcblk0", "200");
    sysfs.lifetime_writes("ext4", "mmcblk0p2", "777\n");

    const Device_wear wear = read(sysfs, "auto", "", state.path_of(""));

    EXPECT_EQ(wear.device, "mmcblk0");
    EXPECT_EQ(wear.partition, "mmcblk0p2");
    EXPECT_EQ(wear.life_time_estimate_a, Byte(2));
    EXPECT_EQ(wear.life_time_estimate_b, Byte(3));
    EXPECT_EQ(wear.pre_eol_info, Byte(1));
    EXPECT_EQ(wear.device_written_since_boot_kib, Kib(100));
    EXPECT_EQ(wear.file_system_lifetime_written_kib, Kib(777));
}

TEST_F(Auto_device, a_whole_disk_file_system_is_its_own_device)
{
    sysfs.make_directory("devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    sysfs.link("block/vda", "../devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    sysfs.device_of(state.path_of(""), "devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    sysfs.stat("vda", "64");
    sysfs.lifetime_writes("ext4", "vda", "5\n");

    const Device_wear wear = read(sysfs, "auto", "", state.path_of(""));

    EXPECT_EQ(wear.device, "vda");
    EXPECT_EQ(wear.partition, "vda");
    EXPECT_EQ(wear.device_written_since_boot_kib, Kib(32));
    EXPECT_EQ(wear.file_system_lifetime_written_kib, Kib(5));
}

TEST_F(Auto_device, a_configured_partition_is_kept_beside_the_found_disk)
{
    sysfs.make_directory("devices/virtual/block/vda");
    sysfs.device_of(state.path_of(""), "devices/virtual/block/vda");
    sysfs.lifetime_writes("ext4", "data", "9\n");

    const Device_wear wear = read(sysfs, "auto", "data", state.path_of(""));

    EXPECT_EQ(wear.device, "vda");
    EXPECT_EQ(wear.partition, "data");
    EXPECT_EQ(wear.file_system_lifetime_written_kib, Kib(9));
}

TEST_F(Auto_device, without_a_dev_block_entry_nothing_is_known)
{
    const Device_wear wear = read(sysfs, "auto", "", state.path_of(""));

    EXPECT_TRUE(wear.device.empty());
    EXPECT_TRUE(wear.partition.empty());
    EXPECT_FALSE(wear.device_written_since_boot_kib || wear.file_system_lifetime_written_kib);
}

TEST_F(Auto_device, is_looked_up_again_at_each_read)
{
    const Sysfs_device_wear_source source(config_of(sysfs, "auto"), state.path_of(""));
    EXPECT_TRUE(source.read().device.empty());

    sysfs.make_directory("devices/virtual/block/vdb");
    sysfs.device_of(state.path_of(""), "devices/virtual/block/vdb");

    EXPECT_EQ(source.read().device, "vdb");
}

TEST_F(Auto_device, a_state_directory_that_is_missing_is_unknown)
{
    EXPECT_FALSE(flashtally::diagnostics::block_device_holding(sysfs.root(), state.path_of("missing")));
}

}  // namespace
