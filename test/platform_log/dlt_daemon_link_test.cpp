#include "platform/log/src/dlt_daemon_link.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ara::log::detail::Dlt_daemon_link;
using Write_result = Dlt_daemon_link::Write_result;

template <typename T>
void put(std::string& out, const T& value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string header(std::uint32_t kind)
{
    std::string message("DUH\x01", 4);
    put(message, kind);
    return message;
}

// A level the daemon sets: level, trace status, the context's index.
std::string level_message(std::uint8_t level, std::int32_t index)
{
    std::string message = header(6);
    put(message, level);
    put(message, std::uint8_t{0});
    put(message, index);
    return message;
}

// A context's registration as the daemon reads it: ids, index, level, trace status off, pid, description.
std::string context_registration(const std::string& context_id, std::int32_t index, std::int8_t level,
                                 const std::string& description)
{
    std::string message = header(4) + "FTLY" + context_id;
    put(message, index);
    put(message, level);
    put(message, std::int8_t{0});
    put(message, static_cast<std::int32_t>(::getpid()));
    put(message, static_cast<std::uint32_t>(description.size()));
    return message + description;
}

// The dlt-daemon's side of the FIFOs, as far as these tests need it: it reads its FIFO, and opens and writes the
// application's own one.
class Fake_daemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder_template[] = "/tmp/dlt-link-XXXXXX";
        ASSERT_NE(::mkdtemp(folder_template), nullptr);
        folder = folder_template;
        ASSERT_EQ(::mkfifo((folder + "/dlt").c_str(), 0600), 0);
        open_daemon_fifo();
        // A write to a FIFO nobody reads answers EPIPE instead of ending the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    }

    void TearDown() override
    {
        link.stop();
        close_daemon();
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    void open_daemon_fifo()
    {
        daemon_reader = ::open((folder + "/dlt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(daemon_reader, 0);
    }

    void close_daemon()
    {
        for (int* descriptor : {&daemon_reader, &to_application}) {
            if (*descriptor >= 0) {
                ::close(*descriptor);
                *descriptor = -1;
            }
        }
    }

    std::string received()
    {
        std::string bytes;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(daemon_reader, buffer, sizeof(buffer))) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
        }
        return bytes;
    }

    // As the daemon does when an application registers.
    void open_application_fifo()
    {
        to_application = ::open(link.own_fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(to_application, 0);
    }

    void send(const std::string& bytes)
    {
        ASSERT_EQ(::write(to_application, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Fills the daemon's FIFO to the last byte through a writer of its own, as a daemon that is behind leaves it.
    void fill_daemon_fifo()
    {
        const int filler = ::open((folder + "/dlt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
    }

    bool incoming_ready(int timeout_ms)
    {
        pollfd descriptor{link.incoming_descriptor(), POLLIN, 0};
        return ::poll(&descriptor, 1, timeout_ms) == 1;
    }

    std::string folder;
    int daemon_reader{-1};
    int to_application{-1};
    Dlt_daemon_link link;
};

TEST_F(Fake_daemon, attach_registers_the_application_and_every_context_as_dlt_applications_do)
{
    link.add_context("DATA", "Budget data", 4);
    link.start("FTLY", "flash write budgets", folder);
    ASSERT_TRUE(link.attached());
    const std::int32_t pid = ::getpid();

    std::string application = header(2) + "FTLY";
    put(application, pid);
    put(application, std::uint32_t{19});
    application += "flash write budgets";
    const std::string context = context_registration("DATA", 0, 4, "Budget data");
    // A context added later is registered at once, with the next index and an id padded with zeros.
    link.add_context("TX", "Two", 6);
    const std::string later = context_registration(std::string("TX\0\0", 4), 1, 6, "Two");
    EXPECT_EQ(received(), application + context + later);
    EXPECT_EQ(link.own_fifo(), folder + "/dltpipes/dlt" + std::to_string(pid));
    struct stat own {};
    ASSERT_EQ(::stat(link.own_fifo().c_str(), &own), 0);
    EXPECT_TRUE(S_ISFIFO(own.st_mode));
    EXPECT_EQ(own.st_mode & 0777, 0620U);

    link.stop();
    std::string unregister = header(3) + "FTLY";
    put(unregister, pid);
    EXPECT_EQ(received(), unregister);
    EXPECT_NE(::access(link.own_fifo().c_str(), F_OK), 0);
}

TEST_F(Fake_daemon, levels_are_read_whole_even_when_split_and_past_what_this_end_does_not_know)
{
    link.start("FTLY", "", folder);
    link.add_context("MAIN", "", 4);
    link.add_context("DATA", "", 4);
    open_application_fifo();
    // Nothing sent, nothing to read: a poller sleeps.
    EXPECT_FALSE(incoming_ready(0));

    const std::string first = level_message(6, 1);
    std::string injection = header(7);
    put(injection, std::int32_t{0});
    put(injection, std::uint32_t{0x1000});
    put(injection, std::uint32_t{3});
    injection += "abc";
    std::string state = header(12);
    put(state, std::int8_t{1});
    // An unknown kind, stray bytes and an injection claiming more than any message holds are skipped up to the next
    // message.
    std::string unknown = header(99) + "xyz" + header(7);
    put(unknown, std::int32_t{0});
    put(unknown, std::uint32_t{0x1000});
    put(unknown, std::uint32_t{0xffffff00});
    const std::string stream = first.substr(0, 5);
    send(stream);
    ASSERT_TRUE(incoming_ready(1000));
    std::vector<Dlt_daemon_link::Level_change> changes;
    link.read_incoming(changes);
    EXPECT_TRUE(changes.empty());
    send(first.substr(5) + injection + state + unknown + "junk" + level_message(2, 0) + level_message(3, 7));
    ASSERT_TRUE(incoming_ready(1000));
    link.read_incoming(changes);
    // Index 7 names no context.
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].context_index, 1U);
    EXPECT_EQ(changes[0].level, 6);
    EXPECT_EQ(changes[1].context_index, 0U);
    EXPECT_EQ(changes[1].level, 2);
    EXPECT_FALSE(incoming_ready(0));
    EXPECT_TRUE(link.attached());
}

TEST_F(Fake_daemon, a_daemon_that_goes_away_is_noticed_without_a_write_and_a_new_one_gets_every_registration)
{
    link.start("FTLY", "", folder);
    link.add_context("DATA", "", 4);
    open_application_fifo();
    received();
    close_daemon();
    // The daemon's end of the own FIFO closed: the poller wakes.
    ASSERT_TRUE(incoming_ready(1000));
    std::vector<Dlt_daemon_link::Level_change> changes;
    link.read_incoming(changes);
    EXPECT_FALSE(link.attached());
    EXPECT_FALSE(link.attach());
    // The own FIFO is open anew: it no longer reports the daemon that went.
    EXPECT_FALSE(incoming_ready(0));

    open_daemon_fifo();
    ASSERT_TRUE(link.attach());
    const std::string bytes = received();
    EXPECT_EQ(bytes.substr(0, 8), header(2));
    EXPECT_NE(bytes.find(header(4) + "FTLYDATA"), std::string::npos);
    open_application_fifo();
    send(level_message(5, 0));
    ASSERT_TRUE(incoming_ready(1000));
    link.read_incoming(changes);
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].level, 5);
}

TEST_F(Fake_daemon, writes_say_whether_the_fifo_took_them_was_full_or_has_nobody_reading)
{
    link.start("FTLY", "", folder);
    received();
    const std::string message(100, 'm');
    EXPECT_EQ(link.write(message.data(), message.size()), Write_result::written);
    EXPECT_EQ(received(), message);

    ASSERT_NO_FATAL_FAILURE(fill_daemon_fifo());
    // Full: the daemon is only behind, the link stays.
    EXPECT_EQ(link.write(message.data(), message.size()), Write_result::full);
    EXPECT_TRUE(link.attached());

    close_daemon();
    EXPECT_EQ(link.write(message.data(), message.size()), Write_result::gone);
    EXPECT_FALSE(link.attached());
    EXPECT_EQ(link.write(message.data(), message.size()), Write_result::gone);
}

TEST_F(Fake_daemon, a_registration_the_full_fifo_does_not_take_is_made_again_at_the_next_attach)
{
    link.start("FTLY", "", folder);
    received();
    ASSERT_NO_FATAL_FAILURE(fill_daemon_fifo());
    link.add_context("DATA", "late", 4);
    EXPECT_FALSE(link.attached());
    // The daemon catches up.
    received();
    ASSERT_TRUE(link.attach());
    const std::string bytes = received();
    EXPECT_EQ(bytes.substr(0, 8), header(2));
    EXPECT_NE(bytes.find(context_registration("DATA", 0, 4, "late")), std::string::npos);
}

TEST(Dlt_daemon_link_without_daemon, a_file_in_place_of_a_fifo_is_neither_written_nor_read)
{
    char folder_template[] = "/tmp/dlt-link-file-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    {
        // A regular file where the daemon's FIFO would be.
        const int daemon_file = ::open((folder + "/dlt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(daemon_file, 0);
        ::close(daemon_file);
        ASSERT_EQ(::mkdir((folder + "/dltpipes").c_str(), 0700), 0);
        Dlt_daemon_link link;
        link.start("FTLY", "", folder);
        EXPECT_FALSE(link.attached());
        struct stat status {};
        ASSERT_EQ(::stat((folder + "/dlt").c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 0);
        // The own FIFO is made and read all the same.
        ASSERT_EQ(::lstat(link.own_fifo().c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_GE(link.incoming_descriptor(), 0);
    }
    {
        // A name the link cannot take for its FIFO, say a folder: nothing is read from it.
        const std::string own = folder + "/dltpipes/dlt" + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
        Dlt_daemon_link link;
        link.start("FTLY", "", folder);
        EXPECT_LT(link.incoming_descriptor(), 0);
    }
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Dlt_daemon_link_without_daemon, stays_detached_and_attaches_nowhere)
{
    char folder_template[] = "/tmp/dlt-link-none-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    {
        Dlt_daemon_link link;
        link.start("FTLY", "", folder);
        EXPECT_FALSE(link.attached());
        EXPECT_FALSE(link.attach());
        link.add_context("DATA", "", 4);
        const std::string message(10, 'm');
        EXPECT_EQ(link.write(message.data(), message.size()), Write_result::gone);
        // A FIFO without a reader is no daemon either.
        ASSERT_EQ(::mkfifo((folder + "/dlt").c_str(), 0600), 0);
        EXPECT_FALSE(link.attach());
    }
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
