#include "files/regular_file.hpp"

#include "test/config/bounded_read.hpp"
#include "test/config/temp_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace flashtally {
namespace files {
namespace {

using test::Temp_directory;

constexpr std::size_t bound = 100;

struct Outcome {
    Read_status status;
    std::string content;
};

Outcome bounded_read(const std::string& path, Symbolic_links links)
{
    bool finished = false;
    const Outcome outcome = test::bounded_read<Outcome>(
        path,
        [&] {
            Outcome read{Read_status::read, "untouched"};
            read.status = read_regular_file(path, bound, links, read.content);
            return read;
        },
        finished);
    EXPECT_TRUE(finished) << path << " was waited for";
    return outcome;
}

struct File_case {
    const char* name;
    // Makes the file in the directory and returns its path.
    std::function<std::string(const Temp_directory&)> make;
    Symbolic_links links;
    Read_status status;
    // The content read; empty for every status but read.
    std::string content;
};

std::ostream& operator<<(std::ostream& out, const File_case& file_case) { return out << file_case.name; }

class Regular_file_read : public ::testing::TestWithParam<File_case> {
protected:
    Temp_directory directory;
};

TEST_P(Regular_file_read, ReadsOnlyBoundedRegularFilesAndNeverWaits)
{
    const std::string path = GetParam().make(directory);

    const Outcome outcome = bounded_read(path, GetParam().links);

    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(outcome.content, GetParam().content);
}

std::string regular(const Temp_directory& directory, const std::string& content)
{
    return directory.write_file("file", content);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Regular_file_read,
    ::testing::Values(
        File_case{"regular", [](const Temp_directory& d) { return regular(d, "{\"a\": 1}"); }, Symbolic_links::follow,
                  Read_status::read, "{\"a\": 1}"},
        File_case{"empty", [](const Temp_directory& d) { return regular(d, ""); }, Symbolic_links::follow,
                  Read_status::read, ""},
        File_case{"exactly_the_bound", [](const Temp_directory& d) { return regular(d, std::string(bound, 'x')); },
                  Symbolic_links::follow, Read_status::read, std::string(bound, 'x')},
        File_case{"one_byte_above_the_bound",
                  [](const Temp_directory& d) { return regular(d, std::string(bound + 1, 'x')); },
                  Symbolic_links::follow, Read_status::too_large, ""},
        File_case{"missing", [](const Temp_directory& d) { return d.path_of("gone"); }, Symbolic_links::follow,
                  Read_status::missing, ""},
        File_case{"directory", [](const Temp_directory& d) { return d.make_directory("dir"); },
                  Symbolic_links::follow, Read_status::not_regular, ""},
        File_case{"fifo_without_writer", [](const Temp_directory& d) { return d.make_fifo("fifo"); },
                  Symbolic_links::follow, Read_status::not_regular, ""},
        File_case{"dev_zero", [](const Temp_directory&) { return std::string("/dev/zero"); },
                  Symbolic_links::follow, Read_status::not_regular, ""},
        File_case{"link_to_dev_zero",
                  [](const Temp_directory& d) { return d.make_symlink("zero", "/dev/zero"); },
                  Symbolic_links::follow, Read_status::not_regular, ""},
        File_case{"link_followed",
                  [](const Temp_directory& d) { return d.make_symlink("link", regular(d, "[1]")); },
                  Symbolic_links::follow, Read_status::read, "[1]"},
        File_case{"link_refused",
                  [](const Temp_directory& d) { return d.make_symlink("link", regular(d, "[1]")); },
                  Symbolic_links::refuse, Read_status::not_regular, ""}),
    [](const ::testing::TestParamInfo<File_case>& info) { return std::string(info.param.name); });

// A regular file whose reported size is 0 is read to its end all the same.
TEST(Regular_file, FileThatReportsNoSizeIsReadToItsEnd)
{
    std::string content;
    ASSERT_EQ(read_regular_file("/proc/self/status", 64 * 1024, Symbolic_links::follow, content), Read_status::read);
    EXPECT_NE(content.find("Name:"), std::string::npos);

    EXPECT_EQ(read_regular_file("/proc/self/status", 8, Symbolic_links::follow, content), Read_status::too_large);
    EXPECT_TRUE(content.empty());
}

TEST(Regular_file, BytesAreReadAsTheyAre)
{
    Temp_directory directory;
    const std::string path = directory.write_file("bytes", std::string("\0\xFF\x01", 3));
    std::vector<std::uint8_t> content;

    ASSERT_EQ(read_regular_file(path, bound, Symbolic_links::refuse, content), Read_status::read);

    EXPECT_EQ(content, (std::vector<std::uint8_t>{0x00, 0xFF, 0x01}));
}

TEST(Regular_file, UnopenableFileThrowsWithTheSystemsReason)
{
    Temp_directory directory;
    const std::string path = directory.write_file("file", "x") + "/below";
    std::string content;

    try {
        read_regular_file(path, bound, Symbolic_links::follow, content);
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open " + path + ": ", 0), 0U) << error.what();
    }
}

struct Reason_case {
    const char* name;
    std::function<std::string(const Temp_directory&)> make;
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const Reason_case& reason_case) { return out << reason_case.name; }

class Configuration_file : public ::testing::TestWithParam<Reason_case> {
protected:
    Temp_directory directory;
};

// Reading and checking refuse the same files with the same text.
TEST_P(Configuration_file, IsRefusedWithThePathAndTheReason)
{
    const std::string path = GetParam().make(directory);
    const std::string expected = path + ": " + GetParam().reason;

    for (const auto& use : {std::function<void()>([&] { read_configuration_file(path, bound); }),
                            std::function<void()>([&] { check_configuration_file(path, bound); })}) {
        try {
            use();
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Configuration_file,
    ::testing::Values(
        Reason_case{"missing", [](const Temp_directory& d) { return d.path_of("gone"); }, "No such file or directory"},
        Reason_case{"fifo", [](const Temp_directory& d) { return d.make_fifo("fifo"); }, "not a regular file"},
        Reason_case{"dev_zero", [](const Temp_directory&) { return std::string("/dev/zero"); },
                    "not a regular file"},
        Reason_case{"too_large",
                    [](const Temp_directory& d) { return d.write_file("big", std::string(bound + 1, ' ')); },
                    "larger than 100 bytes"},
        Reason_case{"below_a_file", [](const Temp_directory& d) { return d.write_file("file", "x") + "/below"; },
                    "Not a directory"}),
    [](const ::testing::TestParamInfo<Reason_case>& info) { return std::string(info.param.name); });

TEST(Configuration_file, ContentOfAUsableFile)
{
    Temp_directory directory;
    const std::string path = directory.write_file("file", "{}");

    EXPECT_EQ(read_configuration_file(path, bound), "{}");
    EXPECT_NO_THROW(check_configuration_file(path, bound));
}

}  // namespace
}  // namespace files
}  // namespace flashtally
