#include "platform/per/state_directory_lock.hpp"
#include "test/platform_per/state_directory.hpp"
#include "test/support/lock_holder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>

namespace {

using ara::per::State_directory_lock;
using flashtally::test::State_directory;
using flashtally::testing::Lock_holder;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Hold = State_directory_lock::Hold;

std::string lock_file(const std::string& directory) { return directory + "/" + State_directory_lock::file_name; }

void touch(const std::string& path) { std::ofstream(path).put('\n'); }

// How the lock is held in each kind of directory. The lock is taken in a child process, as the daemon takes it, so
// that a read-only mount can be the child's alone.
struct Hold_case {
    const char* description;
    // Prepares the directory below the test's own and returns the path to lock.
    std::function<std::string(const State_directory&)> prepare;
    Lock_holder::View view;
    Hold expected;
    const char* problem;
};

void PrintTo(const Hold_case& test_case, std::ostream* out) { *out << test_case.description; }

class State_directory_lock_hold : public ::testing::TestWithParam<Hold_case> {};

TEST_P(State_directory_lock_hold, DependsOnWhatTheDirectoryAllows)
{
    const State_directory root;
    const std::string directory = GetParam().prepare(root);

    const Lock_holder holder(directory, GetParam().view);

    if (!holder.started()) {
        GTEST_SKIP() << holder.why();
    }
    EXPECT_EQ(holder.hold(), GetParam().expected) << holder.why();
    EXPECT_THAT(holder.why(), StartsWith(GetParam().problem));
    if (GetParam().expected == Hold::kExclusive) {
        EXPECT_EQ(State_directory::read_bytes(lock_file(directory)).size(), std::to_string(holder.pid()).size() + 1);
        std::ifstream content(lock_file(directory));
        pid_t recorded = 0;
        content >> recorded;
        EXPECT_EQ(recorded, holder.pid());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, State_directory_lock_hold,
    ::testing::Values(
        Hold_case{"writable directory", [](const State_directory& root) { return root.path(); },
                  Lock_holder::View::kWritable, Hold::kExclusive, ""},
        Hold_case{"missing directory",
                  [](const State_directory& root) { return root.path_of("var/lib/flashtally"); },
                  Lock_holder::View::kWritable, Hold::kExclusive, ""},
        Hold_case{"read-only directory with a lock file",
                  [](const State_directory& root) {
                      touch(lock_file(root.path()));
                      return root.path();
                  },
                  Lock_holder::View::kReadOnly, Hold::kShared, "cannot write "},
        Hold_case{"read-only directory without a lock file", [](const State_directory& root) { return root.path(); },
                  Lock_holder::View::kReadOnly, Hold::kNone, "cannot create "},
        Hold_case{"file in place of the directory",
                  [](const State_directory& root) {
                      touch(root.path_of("state"));
                      return root.path_of("state");
                  },
                  Lock_holder::View::kWritable, Hold::kNone, "cannot create "}),
    [](const ::testing::TestParamInfo<Hold_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(State_directory_lock, MakesAMissingDirectoryForItsOwnerOnly)
{
    const State_directory root;
    const std::string directory = root.path_of("var/lib/flashtally");

    const State_directory_lock lock(directory);

    struct stat status {};
    ASSERT_EQ(::stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    EXPECT_EQ(lock.hold(), Hold::kExclusive);
    EXPECT_EQ(lock.path(), lock_file(directory));
}

TEST(State_directory_lock, AnotherHolderIsNamedAndKeepsEveryOneElseOut)
{
    const State_directory root;
    const Lock_holder first(root.path(), Lock_holder::View::kWritable);
    ASSERT_EQ(first.hold(), Hold::kExclusive) << first.why();

    try {
        const State_directory_lock second(root.path());
        FAIL() << "locked a directory that another process holds";
    } catch (const State_directory_lock::Held_elsewhere& held) {
        EXPECT_EQ(held.holder(), first.pid());
        EXPECT_THAT(held.what(), HasSubstr("is in use by process " + std::to_string(first.pid())));
        EXPECT_THAT(held.what(), HasSubstr(lock_file(root.path())));
    }
    const Lock_holder third(root.path(), Lock_holder::View::kWritable);
    EXPECT_FALSE(third.holding());
    EXPECT_THAT(third.why(), HasSubstr("process " + std::to_string(first.pid())));
}

// Under a read-only file system a daemon can only lock for reading; that still keeps out a daemon that sees the
// directory writable, and a second one that sees it read-only too.
TEST(State_directory_lock, AReadLockKeepsWritersAndReadersOut)
{
    const State_directory root;
    touch(lock_file(root.path()));
    const Lock_holder reader(root.path(), Lock_holder::View::kReadOnly);
    if (!reader.started()) {
        GTEST_SKIP() << reader.why();
    }
    ASSERT_EQ(reader.hold(), Hold::kShared) << reader.why();

    EXPECT_THROW(State_directory_lock writer(root.path()), State_directory_lock::Held_elsewhere);
    const Lock_holder second_reader(root.path(), Lock_holder::View::kReadOnly);
    EXPECT_FALSE(second_reader.holding());
    EXPECT_THAT(second_reader.why(), HasSubstr("process " + std::to_string(reader.pid())));
}

TEST(State_directory_lock, IsFreeAgainOnceItsHolderHasEnded)
{
    const State_directory root;
    {
        const Lock_holder first(root.path(), Lock_holder::View::kWritable);
        ASSERT_EQ(first.hold(), Hold::kExclusive) << first.why();
    }

    const State_directory_lock next(root.path());

    EXPECT_EQ(next.hold(), Hold::kExclusive);
    EXPECT_THAT(next.problem(), ::testing::IsEmpty());
}

}  // namespace
