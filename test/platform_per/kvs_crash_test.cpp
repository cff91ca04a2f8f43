#include "platform/per/key_value_storage.hpp"

#include "test/platform_per/state_directory.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ara {
namespace per {
namespace {

constexpr int rounds = 40;
constexpr int keys_per_generation = 12;
constexpr std::size_t words_per_value = 64;
const std::string storage_name = "crash";

// Every value of generation g is made of the word g, so a value mixed from two generations shows.
KvsType generation_value(std::uint64_t generation)
{
    const std::vector<std::uint64_t> words(words_per_value, generation);
    return KvsType(words.data(), words.size() * sizeof(std::uint64_t));
}

std::vector<std::uint64_t> words_of(const KvsType& value)
{
    std::vector<std::uint64_t> words(words_per_value);
    value.GetBinary(words.data(), words.size() * sizeof(std::uint64_t));
    return words;
}

// Runs in the child: one generation per sync, each confirmed through the pipe once SyncToStorage returned.
[[noreturn]] void run_writer(const std::string& directory, int confirmations)
{
    try {
        KeyValueStorage kvs(directory, storage_name, Open_mode::kStrict);
        std::uint64_t generation = kvs.HasKey("generation") ? kvs.GetValue("generation").GetUInt64() : 0;
        for (int sync = 0; sync < 100000; ++sync) {
            ++generation;
            for (int key = 0; key < keys_per_generation; ++key) {
                kvs.SetValue("key" + std::to_string(key), generation_value(generation));
            }
            kvs.SetValue("generation", KvsType(generation));
            kvs.SyncToStorage();
            if (::write(confirmations, &generation, sizeof generation) != sizeof generation) {
                ::_exit(3);
            }
        }
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}

// Highest confirmed generation read from the pipe until it closes; waits at most timeout for the first one.
bool read_confirmations(int pipe, std::chrono::milliseconds timeout, std::uint64_t& last)
{
    pollfd descriptor{pipe, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    std::uint64_t generation = 0;
    if (::read(pipe, &generation, sizeof generation) != sizeof generation) {
        return false;
    }
    last = generation;
    return true;
}

TEST(Kvs_crash, EveryKilledWriterLeavesOneCompleteGeneration)
{
    flashtally::test::State_directory directory;
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delay_us(0, 8000);
    std::uint64_t durable = 0;

    for (int round = 0; round < rounds; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(pipe_ends[0]);
            run_writer(directory.path(), pipe_ends[1]);
        }
        ::close(pipe_ends[1]);

        // Kill at a random moment after the first sync of this writer, mostly in the middle of a later one.
        std::uint64_t confirmed = 0;
        const bool started = read_confirmations(pipe_ends[0], std::chrono::seconds(10), confirmed);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        std::uint64_t generation = 0;
        while (::read(pipe_ends[0], &generation, sizeof generation) == sizeof generation) {
            confirmed = generation;
        }
        ::close(pipe_ends[0]);
        ASSERT_TRUE(started) << "round " << round << ": the writer never completed a sync";
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended by itself, status " << status;

        // A strict open throws for a damaged file; so opening at all proves the file is intact.
        std::unique_ptr<KeyValueStorage> reopened;
        try {
            reopened = std::make_unique<KeyValueStorage>(directory.path(), storage_name, Open_mode::kStrict);
        } catch (const std::exception& error) {
            FAIL() << "round " << round << ": " << error.what();
        }
        const KeyValueStorage& kvs = *reopened;
        const std::uint64_t stored = kvs.GetValue("generation").GetUInt64();
        EXPECT_GE(stored, confirmed) << "round " << round << ": a confirmed sync was lost";
        EXPECT_LE(stored, confirmed + 1) << "round " << round;
        EXPECT_GT(stored, durable) << "round " << round;
        for (int key = 0; key < keys_per_generation; ++key) {
            const std::vector<std::uint64_t> words = words_of(kvs.GetValue("key" + std::to_string(key)));
            EXPECT_EQ(words, std::vector<std::uint64_t>(words_per_value, stored))
                << "round " << round << ", key " << key << " is not of generation " << stored;
        }
        durable = stored;
    }
}

}  // namespace
}  // namespace per
}  // namespace ara
