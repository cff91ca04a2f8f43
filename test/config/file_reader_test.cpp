#include "config/file_reader.hpp"

#include "test/config/bounded_read.hpp"
#include "test/config/temp_directory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace flashtally {
namespace diagnostics {
namespace {

using test::Temp_directory;

std::string does_not_exist_text(const std::string& path)
{
    return "Json configuration file: " + path + " does not exist";
}

std::string invalid_json_text(const std::string& path) { return "Invalid json configuration file: " + path; }

// Calls get_content and returns either the content or the text of the std::runtime_error it threw.
struct Outcome {
    bool threw;
    std::string text;
};

Outcome read_outcome(const std::string& path)
{
    try {
        return {false, File_reader().get_content(path)};
    } catch (const std::runtime_error& e) {
        return {true, e.what()};
    }
}

struct Content_case {
    std::string name;
    std::string content;
    bool valid;
};

std::ostream& operator<<(std::ostream& stream, const Content_case& content_case) { return stream << content_case.name; }

class File_reader_content_test : public ::testing::TestWithParam<Content_case> {
protected:
    Temp_directory directory;
};

TEST_P(File_reader_content_test, ReturnsTheWholeTextOfValidJsonAndRejectsEverythingElse)
{
    const Content_case& content_case = GetParam();
    const std::string path = directory.write_file("flashtally.json", content_case.content);

    const Outcome outcome = read_outcome(path);

    if (content_case.valid) {
        EXPECT_FALSE(outcome.threw) << outcome.text;
        EXPECT_EQ(outcome.text, content_case.content);
    } else {
        EXPECT_TRUE(outcome.threw);
        EXPECT_EQ(outcome.text, invalid_json_text(path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, File_reader_content_test,
    ::testing::Values(
        Content_case{"Object", "{\n    \"log_period\": 60,\n    \"pm_instance_id\": \"1\"\n}\n", true},
        Content_case{"ArrayAtTopLevel", "[1, 2, 3]", true},
        Content_case{"SingleNumber", "7", true},
        Content_case{"SurroundingWhitespace", " \t\r\n{}\n\n", true},
        Content_case{"Utf8InStrings", "{\"app_name\": \"navigation-\xC3\xBC\xE2\x82\xAC\"}", true},
        Content_case{"LongerThanAStreamBuffer", "[\"" + std::string(100000, 'x') + "\"]", true},
        Content_case{"Empty", "", false},
        Content_case{"OnlyWhitespace", "  \n\t ", false},
        Content_case{"LineComment", "// settings\n{}", false},
        Content_case{"BlockComment", "{/* period */ \"log_period\": 1}", false},
        Content_case{"TrailingComma", "{\"log_period\": 1,}", false},
        Content_case{"TwoValues", "{}{}", false},
        Content_case{"TrailingText", "{} end", false},
        Content_case{"Truncated", "{\"pm_instance_id\": \"1\"", false},
        Content_case{"SingleQuotes", "{'pm_instance_id': '1'}", false},
        Content_case{"InvalidUtf8InString", "{\"pm_instance_id\": \"\xFF\xFE\"}", false},
        Content_case{"NumberOutsideDoubleRange", "{\"log_period\": 1e400}", false}),
    [](const ::testing::TestParamInfo<Content_case>& info) { return info.param.name; });

class File_reader_test : public ::testing::Test {
protected:
    Temp_directory directory;
};

TEST_F(File_reader_test, MissingFileIsReportedAsNotExisting)
{
    const std::string path = directory.path_of("flashtally.json");

    const Outcome outcome = read_outcome(path);

    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.text, does_not_exist_text(path));
}

TEST_F(File_reader_test, MissingDirectoryIsReportedAsNotExisting)
{
    const std::string path = directory.path_of("etc/flashtally.json");

    EXPECT_EQ(read_outcome(path).text, does_not_exist_text(path));
}

TEST_F(File_reader_test, DirectoryAtThePathIsReportedAsNotExisting)
{
    const std::string path = directory.make_directory("flashtally.json");

    const Outcome outcome = read_outcome(path);

    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.text, does_not_exist_text(path));
}

TEST_F(File_reader_test, FileWithoutReadPermissionIsReportedAsNotExisting)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files regardless of their permissions; the directory case covers root";
    }
    const std::string path = directory.write_file("flashtally.json", "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    const Outcome outcome = read_outcome(path);

    EXPECT_TRUE(outcome.threw);
    EXPECT_EQ(outcome.text, does_not_exist_text(path));
}

TEST_F(File_reader_test, FifoAtThePathIsRejectedWithoutWaitingForAWriter)
{
    const std::string path = directory.make_fifo("flashtally.json");

    bool finished = false;
    const Outcome result =
        test::bounded_read<Outcome>(path, [path] { return read_outcome(path); }, finished);

    ASSERT_TRUE(finished) << "get_content blocked on a FIFO";
    EXPECT_TRUE(result.threw);
    EXPECT_EQ(result.text, does_not_exist_text(path));
}

// A device that never ends, and a file far larger than any configuration, are not read into memory.
TEST_F(File_reader_test, EndlessDeviceAndHugeFileAreReportedAsNotExisting)
{
    const std::string huge = directory.path_of("huge.json");
    ASSERT_EQ(::truncate(directory.write_file("huge.json", "").c_str(), 1LL << 32), 0);

    for (const std::string& path : {std::string("/dev/zero"), huge}) {
        EXPECT_EQ(read_outcome(path).text, does_not_exist_text(path));
    }
}

TEST_F(File_reader_test, SymbolicLinkToAFileIsFollowed)
{
    const std::string target = directory.write_file("real.json", "{\"log_period\": 5}");
    const std::string link = directory.make_symlink("flashtally.json", target);

    const Outcome outcome = read_outcome(link);

    EXPECT_FALSE(outcome.threw) << outcome.text;
    EXPECT_EQ(outcome.text, "{\"log_period\": 5}");
}

TEST_F(File_reader_test, DanglingSymbolicLinkIsReportedAsNotExisting)
{
    const std::string link = directory.make_symlink("flashtally.json", directory.path_of("gone.json"));

    EXPECT_EQ(read_outcome(link).text, does_not_exist_text(link));
}

TEST_F(File_reader_test, SameReaderServesSeveralFiles)
{
    const File_reader reader;
    const std::string first = directory.write_file("first.json", "[1]");
    const std::string second = directory.write_file("second.json", "{\"a\": 2}");

    EXPECT_EQ(reader.get_content(first), "[1]");
    EXPECT_EQ(reader.get_content(second), "{\"a\": 2}");
    EXPECT_EQ(reader.get_content(first), "[1]");
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
