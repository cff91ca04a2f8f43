#include "platform/per/key_value_storage.hpp"

#include "platform/log/log_capture.hpp"
#include "platform/per/exceptions.hpp"
#include "test/platform_per/state_directory.hpp"
#include "test/support/read_only_mount.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ara {
namespace per {
namespace {

using flashtally::test::State_directory;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string storage_name = "budget";

class Kvs_files : public ::testing::Test {
protected:
    KeyValueStorage open(Open_mode mode = Open_mode::kRecover) const
    {
        return KeyValueStorage(directory.path(), storage_name, mode);
    }

    std::string current() const { return directory.path_of(storage_name + ".kvs"); }
    std::string previous() const { return directory.path_of(storage_name + ".kvs.prev"); }

    // Two synced generations: the previous one holds "gen" = 1, the current one "gen" = 2.
    void write_two_generations() const
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("gen", KvsType(std::uint64_t{1}));
        kvs.SyncToStorage();
        kvs.SetValue("gen", KvsType(std::uint64_t{2}));
        kvs.SyncToStorage();
    }

    std::vector<std::string> damaged_files() const
    {
        std::vector<std::string> names;
        for (const std::string& name : directory.file_names()) {
            if (name.find(".damaged-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    State_directory directory;
};

TEST_F(Kvs_files, ValuesOfEveryTypeSurviveReopening)
{
    const std::array<std::uint8_t, 4> binary{0x00, 0xFF, 0x10, 0x00};
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("binary", KvsType(binary.data(), binary.size()));
        kvs.SetValue("empty", KvsType(nullptr, 0));
        kvs.SetValue("string", KvsType(std::string("with\0zero", 9)));
        kvs.SetValue("signed", KvsType(std::int64_t{-5}));
        kvs.SetValue("unsigned", KvsType(std::uint64_t{0xFFFFFFFFFFFFFFFF}));
        kvs.SetValue("", KvsType(std::string("empty key")));
        kvs.SyncToStorage();
    }
    const KeyValueStorage kvs = open(Open_mode::kReadOnly);

    std::array<std::uint8_t, 4> read{};
    kvs.GetValue("binary").GetBinary(read.data(), read.size());
    EXPECT_EQ(read, binary);
    EXPECT_EQ(kvs.GetValue("empty").GetSize(), 0U);
    EXPECT_EQ(kvs.GetValue("string").GetString(), std::string("with\0zero", 9));
    EXPECT_EQ(kvs.GetValue("signed").GetSInt64(), -5);
    EXPECT_EQ(kvs.GetValue("unsigned").GetUInt64(), 0xFFFFFFFFFFFFFFFFU);
    EXPECT_EQ(kvs.GetValue("").GetString(), "empty key");
    EXPECT_THAT(kvs.GetAllKeys(), ElementsAre("", "binary", "empty", "signed", "string", "unsigned"));
}

TEST(Kvs_product, NamedStorageLivesInTheStateDirectory)
{
    const KeyValueStorage kvs("platform_per_test_default_location");

    EXPECT_EQ(kvs.file_path(), std::string(FLASHTALLY_STATE_DIR) + "/platform_per_test_default_location.kvs");
    EXPECT_TRUE(std::filesystem::is_directory(FLASHTALLY_STATE_DIR));
}

TEST_F(Kvs_files, SetValueAloneChangesOnlyMemory)
{
    KeyValueStorage kvs = open();
    kvs.SetValue("key", KvsType(std::int64_t{1}));

    EXPECT_TRUE(kvs.HasKey("key"));
    EXPECT_FALSE(open().HasKey("key"));
    EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(Kvs_files, SetValueReplacesAnEarlierValue)
{
    KeyValueStorage kvs = open();
    kvs.SetValue("key", KvsType(std::int64_t{1}));
    kvs.SetValue("key", KvsType(std::string("two")));
    kvs.SyncToStorage();

    EXPECT_EQ(open().GetValue("key").GetString(), "two");
}

TEST_F(Kvs_files, FilesAndDirectoriesAreOwnerOnly)
{
    const std::string nested = directory.path_of("a/b");
    KeyValueStorage kvs(nested, storage_name, Open_mode::kRecover);
    kvs.SetValue("key", KvsType(std::int64_t{1}));
    kvs.SyncToStorage();
    kvs.SyncToStorage();

    const auto mode_of = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 0777;
    };
    EXPECT_EQ(mode_of(directory.path_of("a")), 0700U);
    EXPECT_EQ(mode_of(nested), 0700U);
    EXPECT_EQ(mode_of(nested + "/" + storage_name + ".kvs"), 0600U);
    EXPECT_EQ(mode_of(nested + "/" + storage_name + ".kvs.prev"), 0600U);
    EXPECT_EQ(kvs.file_path(), nested + "/" + storage_name + ".kvs");
}

TEST_F(Kvs_files, SyncKeepsTheLastGenerationAsPrevious)
{
    write_two_generations();

    EXPECT_THAT(directory.file_names(), ElementsAre("budget.kvs", "budget.kvs.prev", "budget.lock"));
    EXPECT_EQ(open().GetValue("gen").GetUInt64(), 2U);
}

TEST_F(Kvs_files, SyncKeepsKeysThatAnotherWriterSyncedMeanwhile)
{
    KeyValueStorage first = open();
    KeyValueStorage second = open();
    first.SetValue("shared", KvsType(std::int64_t{1}));
    second.SetValue("shared", KvsType(std::int64_t{2}));
    second.SetValue("theirs", KvsType(std::int64_t{3}));
    second.SyncToStorage();
    first.SetValue("mine", KvsType(std::int64_t{4}));

    first.SyncToStorage();

    const KeyValueStorage reopened = open();
    EXPECT_EQ(reopened.GetValue("theirs").GetSInt64(), 3);
    EXPECT_EQ(reopened.GetValue("mine").GetSInt64(), 4);
    EXPECT_EQ(reopened.GetValue("shared").GetSInt64(), 1);
    EXPECT_TRUE(first.HasKey("theirs"));
}

using Bad_call = std::function<void(KeyValueStorage&)>;

struct Logic_error_case {
    const char* description;
    Bad_call call;
    const char* text_start;
};

void PrintTo(const Logic_error_case& test_case, std::ostream* out) { *out << test_case.description; }

class Kvs_bad_calls : public Kvs_files, public ::testing::WithParamInterface<Logic_error_case> {};

TEST_P(Kvs_bad_calls, ThrowLogicErrorAndChangeNothing)
{
    KeyValueStorage kvs = open();
    kvs.SetValue("present", KvsType(std::string("value")));

    try {
        GetParam().call(kvs);
        FAIL() << "no exception";
    } catch (const ExceptionLogicError& error) {
        EXPECT_THAT(error.what(), StartsWith(GetParam().text_start));
    }
    EXPECT_EQ(kvs.GetValue("present").GetString(), "value");
}

const std::vector<std::uint8_t> too_large_value(Kvs_limits::max_value_size + 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, Kvs_bad_calls,
    ::testing::Values(
        Logic_error_case{"missing key", [](KeyValueStorage& kvs) { kvs.GetValue("absent"); },
                         "No value stored for key"},
        Logic_error_case{"long key",
                         [](KeyValueStorage& kvs) {
                             kvs.SetValue(std::string(Kvs_limits::max_key_size + 1, 'k'), KvsType(std::int64_t{1}));
                         },
                         "Key of 16777217 bytes exceeds the limit of 16777216 bytes"},
        Logic_error_case{"large value",
                         [](KeyValueStorage& kvs) {
                             kvs.SetValue("present", KvsType(too_large_value.data(), too_large_value.size()));
                         },
                         "Value of 65537 bytes exceeds the limit"},
        Logic_error_case{"value without type", [](KeyValueStorage& kvs) { kvs.SetValue("present", KvsType()); },
                         "Value for key \"present\" has no type"},
        Logic_error_case{"wrong type",
                         [](KeyValueStorage& kvs) { kvs.GetValue("present").GetUInt64(); },
                         "Value is string, not unsigned 64-bit"},
        Logic_error_case{"binary of a string",
                         [](KeyValueStorage& kvs) {
                             std::array<std::uint8_t, 5> buffer{};
                             kvs.GetValue("present").GetBinary(buffer.data(), buffer.size());
                         },
                         "Value is string, not binary"}));

TEST_F(Kvs_files, BinaryOfAnotherSizeIsRefused)
{
    const std::array<std::uint8_t, 31> stored{};
    const KvsType value(stored.data(), stored.size());
    std::array<std::uint8_t, 32> buffer{};
    buffer.fill(0xAA);

    EXPECT_THROW(value.GetBinary(buffer.data(), buffer.size()), ExceptionLogicError);
    EXPECT_EQ(buffer[0], 0xAA);
}

TEST_F(Kvs_files, NumberOfKeysIsLimited)
{
    KeyValueStorage kvs = open();
    for (std::size_t index = 0; index < Kvs_limits::max_key_count; ++index) {
        kvs.SetValue(std::to_string(index), KvsType(std::uint64_t{index}));
    }
    EXPECT_THROW(kvs.SetValue("one too many", KvsType(std::int64_t{1})), ExceptionLogicError);
    // Replacing a value is still allowed at the limit.
    kvs.SetValue("0", KvsType(std::int64_t{-1}));
    kvs.SyncToStorage();
    EXPECT_EQ(open().GetAllKeys().size(), Kvs_limits::max_key_count);
}

class Kvs_storage_names : public Kvs_files, public ::testing::WithParamInterface<std::string> {};

TEST_P(Kvs_storage_names, OutsideTheDirectoryAreRefused)
{
    EXPECT_THROW(KeyValueStorage(directory.path(), GetParam(), Open_mode::kRecover), ExceptionLogicError);
    EXPECT_TRUE(directory.file_names().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Kvs_storage_names,
                         ::testing::Values("", "../escape", "a/b", ".hidden", "-option", "name with space",
                                           std::string("nul\0byte", 8), std::string(201, 'n')));

TEST_F(Kvs_files, ReadOnlyCreatesAndWritesNothing)
{
    const std::string missing = directory.path_of("missing");
    EXPECT_THROW(KeyValueStorage(missing, storage_name, Open_mode::kReadOnly), ExceptionStorageLocationNotFound);
    EXPECT_FALSE(std::filesystem::exists(missing));

    KeyValueStorage kvs = open(Open_mode::kReadOnly);
    EXPECT_TRUE(kvs.GetAllKeys().empty());
    EXPECT_THROW(kvs.SetValue("key", KvsType(std::int64_t{1})), ExceptionLogicError);
    EXPECT_THROW(kvs.SyncToStorage(), ExceptionLogicError);
    EXPECT_TRUE(directory.file_names().empty());
}

TEST_F(Kvs_files, SyncIntoAVanishedDirectoryRecreatesIt)
{
    KeyValueStorage kvs = open();
    kvs.SetValue("key", KvsType(std::int64_t{7}));
    std::filesystem::remove_all(directory.path());

    kvs.SyncToStorage();

    EXPECT_EQ(open().GetValue("key").GetSInt64(), 7);
}

// Replaces a path by a regular file until undo is reset.
void put_file_in_place(const std::string& path, std::shared_ptr<void>& undo)
{
    const std::string away = path + ".away";
    std::filesystem::rename(path, away);
    State_directory::write_bytes(path, {1});
    undo = std::shared_ptr<void>(nullptr, [path, away](void*) {
        std::filesystem::remove(path);
        std::filesystem::rename(away, path);
    });
}

TEST_F(Kvs_files, SyncFailureThrowsAndLeavesTheOldGeneration)
{
    write_two_generations();
    KeyValueStorage kvs = open();
    kvs.SetValue("gen", KvsType(std::uint64_t{3}));
    // A file in place of the directory makes the sync fail (also for root, whom permissions do not stop).
    std::shared_ptr<void> undo;
    put_file_in_place(directory.path(), undo);

    EXPECT_THROW(kvs.SyncToStorage(), ExceptionPhysicalStorageError);

    undo.reset();
    EXPECT_EQ(open().GetValue("gen").GetUInt64(), 2U);
}

// Ways a state directory becomes unusable, and usable again. The storage's own directory is directory/state.
struct Unusable_case {
    const char* description;
    // Makes the directory unusable until undo is reset; returns why it cannot, or nothing.
    std::function<std::string(const State_directory& directory, std::shared_ptr<void>& undo)> make_unusable;
    // Whether the content synced before can still be read while the directory is unusable.
    bool content_readable;
};

void PrintTo(const Unusable_case& test_case, std::ostream* out) { *out << test_case.description; }

class Kvs_unusable_directory : public ::testing::TestWithParam<Unusable_case> {
protected:
    std::string state() const { return directory.path_of("state"); }
    KeyValueStorage open() const { return KeyValueStorage(state(), storage_name, Open_mode::kRecover); }

    State_directory directory;
};

TEST_P(Kvs_unusable_directory, OpensInMemoryWarnsOnceAndSyncsOnceItIsUsableAgain)
{
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("booked", KvsType(std::uint64_t{1}));
        kvs.SyncToStorage();
    }
    std::shared_ptr<void> undo;
    const std::string cannot = GetParam().make_unusable(directory, undo);
    if (!cannot.empty()) {
        GTEST_SKIP() << cannot;
    }
    ara::log::Log_capture capture;

    KeyValueStorage kvs = open();

    const auto warnings = capture.records("PER");
    ASSERT_GE(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].level, ara::log::LogLevel::kWarn);
    EXPECT_THAT(warnings[0].text(), StartsWith("Storage directory " + state() + " is not usable ("));
    EXPECT_EQ(kvs.HasKey("booked"), GetParam().content_readable);
    kvs.SetValue("fresh", KvsType(std::uint64_t{2}));
    EXPECT_EQ(kvs.GetValue("fresh").GetUInt64(), 2U);
    capture.clear();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(kvs.SyncToStorage());
    }
    EXPECT_TRUE(capture.records("PER").empty()) << "warned again: " << capture.records("PER").front().text();

    undo.reset();
    kvs.SyncToStorage();

    const KeyValueStorage reopened = open();
    EXPECT_EQ(reopened.GetValue("fresh").GetUInt64(), 2U);
    EXPECT_EQ(reopened.GetValue("booked").GetUInt64(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kvs_unusable_directory,
    ::testing::Values(
        Unusable_case{"read-only file system",
                      [](const State_directory& directory, std::shared_ptr<void>& undo) {
                          auto mount =
                              std::make_shared<flashtally::testing::Read_only_mount>(directory.path_of("state"));
                          if (!mount->available()) {
                              return "read-only mount unavailable: " + mount->why();
                          }
                          undo = mount;
                          return std::string();
                      },
                      true},
        Unusable_case{"file in place of the directory",
                      [](const State_directory& directory, std::shared_ptr<void>& undo) {
                          put_file_in_place(directory.path_of("state"), undo);
                          return std::string();
                      },
                      false}),

    [](const ::testing::TestParamInfo<Unusable_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// Where the file could not be read at open, the keys already in the file win over those set meanwhile.
TEST_F(Kvs_files, SyncAfterAnUnreadableOpenKeepsTheKeysOfTheFile)
{
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("booked", KvsType(std::uint64_t{1}));
        kvs.SyncToStorage();
    }
    std::shared_ptr<void> undo;
    put_file_in_place(directory.path(), undo);
    KeyValueStorage kvs = open();
    kvs.SetValue("booked", KvsType(std::uint64_t{9}));
    kvs.SetValue("fresh", KvsType(std::uint64_t{2}));
    EXPECT_ANY_THROW(kvs.SyncToStorage());

    undo.reset();
    kvs.SyncToStorage();

    EXPECT_EQ(kvs.GetValue("booked").GetUInt64(), 1U);
    const KeyValueStorage reopened = open();
    EXPECT_EQ(reopened.GetValue("booked").GetUInt64(), 1U);
    EXPECT_EQ(reopened.GetValue("fresh").GetUInt64(), 2U);
}

// A lock file that is no regular file is moved aside like a damaged file; the storage works as usual.
class Kvs_lock_file : public Kvs_files, public ::testing::WithParamInterface<const char*> {};

TEST_P(Kvs_lock_file, ThatIsNoRegularFileIsMovedAside)
{
    write_two_generations();
    const std::string lock = directory.path_of(storage_name + ".lock");
    const std::string elsewhere = directory.path_of("elsewhere");
    State_directory::write_bytes(elsewhere, {1, 2, 3});
    std::filesystem::remove(lock);
    if (std::string(GetParam()) == "directory") {
        std::filesystem::create_directories(lock + "/inside");
    } else {
        std::filesystem::create_symlink(elsewhere, lock);
    }
    ara::log::Log_capture capture;

    KeyValueStorage kvs = open();
    kvs.SetValue("gen", KvsType(std::uint64_t{3}));
    kvs.SyncToStorage();

    EXPECT_EQ(open().GetValue("gen").GetUInt64(), 3U);
    EXPECT_EQ(State_directory::read_bytes(elsewhere), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_EQ(damaged_files().size(), 1U);
    EXPECT_THAT(damaged_files()[0], StartsWith(storage_name + ".lock.damaged-"));
    const auto records = capture.records("PER");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_THAT(records[0].text(), HasSubstr("not a regular file"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Kvs_lock_file, ::testing::Values("directory", "link"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Entries left where the sync puts its temporary file or the previous generation, that are not regular files.
struct Leftover_case {
    const char* description;
    const char* suffix;
    std::function<void(const std::string& path, const std::string& elsewhere)> make;
};

void PrintTo(const Leftover_case& test_case, std::ostream* out) { *out << test_case.description; }

class Kvs_leftovers : public Kvs_files, public ::testing::WithParamInterface<Leftover_case> {
protected:
    std::string leftover() const { return directory.path_of(storage_name + GetParam().suffix); }
    std::string elsewhere() const { return directory.path_of("elsewhere"); }

    void plant() const
    {
        State_directory::write_bytes(elsewhere(), {1, 2, 3});
        std::filesystem::remove(leftover());
        GetParam().make(leftover(), elsewhere());
    }
};

TEST_P(Kvs_leftovers, AreMovedAsideAndTheSyncSucceeds)
{
    write_two_generations();
    plant();
    KeyValueStorage kvs = open();
    kvs.SetValue("gen", KvsType(std::uint64_t{3}));
    ara::log::Log_capture capture;

    kvs.SyncToStorage();
    kvs.SetValue("gen", KvsType(std::uint64_t{4}));
    kvs.SyncToStorage();

    EXPECT_EQ(open().GetValue("gen").GetUInt64(), 4U);
    EXPECT_EQ(State_directory::read_bytes(elsewhere()), (std::vector<std::uint8_t>{1, 2, 3}));
    const std::vector<std::string> aside = damaged_files();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_THAT(aside[0], StartsWith(storage_name + GetParam().suffix + ".damaged-"));
    const auto records = capture.records("PER");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kWarn);
    EXPECT_THAT(records[0].text(), HasSubstr("not a regular file"));
}

TEST_P(Kvs_leftovers, StrictOpenRefusesToSyncAndTouchesNothing)
{
    write_two_generations();
    plant();
    KeyValueStorage kvs = open(Open_mode::kStrict);
    kvs.SetValue("gen", KvsType(std::uint64_t{3}));
    const std::vector<std::string> before = directory.file_names();

    try {
        kvs.SyncToStorage();
        FAIL() << "no exception";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_THAT(error.what(), StartsWith("Damaged storage file " + leftover() + ": not a regular file"));
    }
    EXPECT_EQ(directory.file_names(), before);
    EXPECT_EQ(open(Open_mode::kReadOnly).GetValue("gen").GetUInt64(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kvs_leftovers,
    ::testing::Values(
        Leftover_case{"temporary directory", ".kvs.tmp",
                      [](const std::string& path, const std::string&) {
                          std::filesystem::create_directories(path + "/inside");
                      }},
        Leftover_case{"previous directory", ".kvs.prev",
                      [](const std::string& path, const std::string&) {
                          std::filesystem::create_directories(path + "/inside");
                      }},
        Leftover_case{"temporary link", ".kvs.tmp",
                      [](const std::string& path, const std::string& elsewhere) {
                          std::filesystem::create_symlink(elsewhere, path);
                      }},
        Leftover_case{"previous link", ".kvs.prev",
                      [](const std::string& path, const std::string& elsewhere) {
                          std::filesystem::create_symlink(elsewhere, path);
                      }},
        Leftover_case{"previous pipe", ".kvs.prev",
                      [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }}),
    [](const ::testing::TestParamInfo<Leftover_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Every way a file can fail its check at open.
struct Damage_case {
    const char* description;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* problem;
};

void PrintTo(const Damage_case& test_case, std::ostream* out) { *out << test_case.description; }

class Kvs_damage : public Kvs_files, public ::testing::WithParamInterface<Damage_case> {
protected:
    void damage_current() const
    {
        std::vector<std::uint8_t> bytes = State_directory::read_bytes(current());
        GetParam().damage(bytes);
        State_directory::write_bytes(current(), bytes);
    }
};

TEST_P(Kvs_damage, FallsBackToThePreviousGenerationAndKeepsTheDamagedFile)
{
    write_two_generations();
    damage_current();
    const std::vector<std::uint8_t> damaged = State_directory::read_bytes(current());
    ara::log::Log_capture capture;

    const KeyValueStorage kvs = open();

    EXPECT_EQ(kvs.GetValue("gen").GetUInt64(), 1U);
    const std::vector<std::string> aside = damaged_files();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_THAT(aside[0], StartsWith("budget.kvs.damaged-"));
    EXPECT_EQ(State_directory::read_bytes(directory.path_of(aside[0])), damaged);
    const auto records = capture.records("PER");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kWarn);
    EXPECT_THAT(records[0].text(), HasSubstr(GetParam().problem));
    EXPECT_THAT(records[1].text(), StartsWith("Using the previous generation"));
}

TEST_P(Kvs_damage, WithoutAGoodGenerationOpensEmptyAndNextSyncKeepsTheDamagedFile)
{
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("gen", KvsType(std::uint64_t{1}));
        kvs.SyncToStorage();
    }
    damage_current();
    const std::vector<std::uint8_t> damaged = State_directory::read_bytes(current());
    ara::log::Log_capture capture;

    KeyValueStorage kvs = open();

    EXPECT_TRUE(kvs.GetAllKeys().empty());
    EXPECT_THAT(capture.records("PER").back().text(), StartsWith("No intact generation left"));
    kvs.SetValue("fresh", KvsType(std::uint64_t{5}));
    kvs.SyncToStorage();
    EXPECT_EQ(open().GetValue("fresh").GetUInt64(), 5U);
    const std::vector<std::string> aside = damaged_files();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(State_directory::read_bytes(directory.path_of(aside[0])), damaged);
}

TEST_P(Kvs_damage, StrictAndReadOnlyOpensRefuseTheFileAndTouchNothing)
{
    write_two_generations();
    damage_current();
    const std::vector<std::string> before = directory.file_names();

    for (const Open_mode mode : {Open_mode::kStrict, Open_mode::kReadOnly}) {
        try {
            open(mode);
            FAIL() << "no exception";
        } catch (const ExceptionPhysicalStorageError& error) {
            EXPECT_THAT(error.what(), StartsWith("Damaged storage file " + current() + ": "));
            EXPECT_THAT(error.what(), HasSubstr(GetParam().problem));
        }
    }
    EXPECT_EQ(directory.file_names(), before);
}

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t index = 0; index < 4; ++index) {
        bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kvs_damage,
    ::testing::Values(
        Damage_case{"flipped bit", [](std::vector<std::uint8_t>& bytes) { bytes[bytes.size() / 2] ^= 0x04; },
                    "checksum mismatch"},
        Damage_case{"truncated", [](std::vector<std::uint8_t>& bytes) { bytes.resize(bytes.size() - 3); },
                    "does not match the file size"},
        Damage_case{"empty", [](std::vector<std::uint8_t>& bytes) { bytes.clear(); }, "too short"},
        Damage_case{"appended byte", [](std::vector<std::uint8_t>& bytes) { bytes.push_back(0); },
                    "does not match the file size"},
        Damage_case{"other file", [](std::vector<std::uint8_t>& bytes) { bytes.assign(64, 'x'); },
                    "not a key-value storage file"},
        Damage_case{"newer format", [](std::vector<std::uint8_t>& bytes) { put_u32(bytes, 4, 2); },
                    "unsupported format version 2"},
        Damage_case{"oversized", [](std::vector<std::uint8_t>& bytes) { bytes.resize(Kvs_limits::max_file_size + 1); },
                    "exceeds the limit"}));

// A file whose checksum is right but whose content is not: counts and sizes must still be checked.
TEST_F(Kvs_files, ConsistentChecksumDoesNotHideBadContent)
{
    {
        KeyValueStorage kvs = open();
        kvs.SetValue("key", KvsType(std::int64_t{1}));
        kvs.SyncToStorage();
    }
    std::vector<std::uint8_t> bytes = State_directory::read_bytes(current());
    // Claim a second entry, then fix the checksum the way a careless tool would.
    put_u32(bytes, 8, 2);
    const std::size_t body = bytes.size() - 4;
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t index = 0; index < body; ++index) {
        crc ^= bytes[index];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    put_u32(bytes, body, ~crc);
    State_directory::write_bytes(current(), bytes);

    try {
        open(Open_mode::kStrict);
        FAIL() << "no exception";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_THAT(error.what(), HasSubstr("entries end inside a length field"));
    }
}

TEST_F(Kvs_files, SymbolicLinkInPlaceOfTheFileIsNotFollowed)
{
    const std::string target = directory.path_of("elsewhere");
    State_directory::write_bytes(target, {1, 2, 3});
    std::filesystem::create_symlink(target, current());

    KeyValueStorage kvs = open();
    kvs.SetValue("key", KvsType(std::int64_t{1}));
    kvs.SyncToStorage();

    EXPECT_EQ(State_directory::read_bytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::is_symlink(current()));
    EXPECT_EQ(damaged_files().size(), 1U);
}

TEST_F(Kvs_files, RepeatedDamageNeverOverwritesAnEarlierDamagedFile)
{
    for (int round = 0; round < 3; ++round) {
        State_directory::write_bytes(current(), std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(round)));
        open();
    }
    EXPECT_EQ(damaged_files().size(), 3U);
}

}  // namespace
}  // namespace per
}  // namespace ara
