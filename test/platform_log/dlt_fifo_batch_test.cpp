#include "platform/log/src/dlt_fifo_batch.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_protocol.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ara::log::detail::Dlt_fifo_batch;

// A FIFO in a folder of its own with its reading end open, as a dlt-daemon holds it.
class Fifo_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder_template[] = "/tmp/dlt-fifo-batch-XXXXXX";
        ASSERT_NE(::mkdtemp(folder_template), nullptr);
        folder = folder_template;
        path = folder + "/dlt";
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::memcpy(context.contextID, "DATA", 4);
        context.mcnt = 250;
        // A write to a FIFO nobody reads answers EPIPE instead of ending the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    }

    void TearDown() override
    {
        if (reader >= 0) {
            ::close(reader);
        }
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }

    std::vector<unsigned char> read_all() const
    {
        std::vector<unsigned char> bytes(1 << 20);
        const ssize_t count = ::read(reader, bytes.data(), bytes.size());
        bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return bytes;
    }

    std::string folder;
    std::string path;
    int reader{-1};
    DltContext context{};
};

// One text argument as libdlt's verbose mode writes it.
std::vector<char> text_payload(const std::string& text)
{
    std::vector<char> payload(4 + 2 + text.size() + 1);
    const std::uint32_t type = DLT_TYPE_INFO_STRG | DLT_SCOD_ASCII;
    const auto length = static_cast<std::uint16_t>(text.size() + 1);
    std::memcpy(payload.data(), &type, 4);
    std::memcpy(payload.data() + 4, &length, 2);
    std::memcpy(payload.data() + 6, text.data(), text.size());
    return payload;
}

TEST_F(Fifo_fixture, messages_of_one_write_are_framed_each_as_libdlt_frames_a_log_message)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY", path);
    ASSERT_TRUE(batch.open());
    const std::vector<char> first = text_payload("first");
    const std::vector<char> second = text_payload("the second");
    ASSERT_TRUE(batch.add(context, DLT_LOG_DEBUG, first.data(), first.size(), 1));
    ASSERT_TRUE(batch.add(context, DLT_LOG_WARN, second.data(), second.size(), 1));
    ASSERT_TRUE(batch.write());
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(context.mcnt, 252);

    const std::vector<unsigned char> bytes = read_all();
    ASSERT_EQ(bytes.size(), 2 * Dlt_fifo_batch::framing_bytes + first.size() + second.size());
    std::size_t position = 0;
    const std::vector<std::vector<char>> payloads{first, second};
    const std::uint8_t counters[] = {250, 251};
    const DltLogLevelType levels[] = {DLT_LOG_DEBUG, DLT_LOG_WARN};
    for (std::size_t index = 0; index < payloads.size(); ++index) {
        const unsigned char* message = bytes.data() + position;
        // libdlt's header on the FIFO: "DUH", version 1, then 1 for a log message.
        EXPECT_EQ(std::memcmp(message, "DUH\x01", 4), 0);
        std::uint32_t kind = 0;
        std::memcpy(&kind, message + 4, 4);
        EXPECT_EQ(kind, 1U);
        const unsigned char* standard = message + 8;
        EXPECT_EQ(standard[0] & ~DLT_HTYP_MSBF,
                  DLT_HTYP_PROTOCOL_VERSION1 | DLT_HTYP_UEH | DLT_HTYP_WEID | DLT_HTYP_WSID | DLT_HTYP_WTMS);
        EXPECT_EQ(standard[1], counters[index]);
        std::uint16_t length = 0;
        std::memcpy(&length, standard + 2, 2);
        EXPECT_EQ(ntohs(length), Dlt_fifo_batch::framing_bytes - 8 + payloads[index].size());
        EXPECT_EQ(std::memcmp(standard + 4, "ECU1", 4), 0);
        std::uint32_t session = 0;
        std::memcpy(&session, standard + 8, 4);
        EXPECT_EQ(ntohl(session), static_cast<std::uint32_t>(::getpid()));
        const unsigned char* extended = standard + 16;
        EXPECT_EQ(extended[0], DLT_MSIN_VERB | (DLT_TYPE_LOG << DLT_MSIN_MSTP_SHIFT) | (levels[index] << 4));
        EXPECT_EQ(extended[1], 1U);
        EXPECT_EQ(std::memcmp(extended + 2, "FTLY", 4), 0);
        EXPECT_EQ(std::memcmp(extended + 6, "DATA", 4), 0);
        EXPECT_EQ(std::memcmp(extended + 10, payloads[index].data(), payloads[index].size()), 0);
        position += Dlt_fifo_batch::framing_bytes + payloads[index].size();
    }
}

TEST_F(Fifo_fixture, a_write_never_exceeds_what_a_fifo_takes_whole)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY", path);
    ASSERT_TRUE(batch.open());
    const std::vector<char> payload = text_payload(std::string(1000, 'x'));
    int added = 0;
    while (batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1)) {
        ++added;
    }
    EXPECT_EQ(added, 3);
    ASSERT_TRUE(batch.write());
    EXPECT_LE(read_all().size(), Dlt_fifo_batch::max_write_bytes);
    EXPECT_TRUE(batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1));
}

TEST_F(Fifo_fixture, a_full_fifo_takes_nothing_and_the_batch_stays_for_libdlt_with_its_counters_undone)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY", path);
    ASSERT_TRUE(batch.open());
    // Fill the FIFO to the last byte through a writer of its own.
    const int filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::vector<char> block(4096, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    while (::write(filler, block.data(), 1) > 0) {
    }
    ::close(filler);
    const std::vector<char> payload = text_payload("kept");
    ASSERT_TRUE(batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1));
    ASSERT_TRUE(batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1));
    EXPECT_FALSE(batch.write());
    EXPECT_EQ(context.mcnt, 250);
    ASSERT_EQ(batch.entries().size(), 2U);
    EXPECT_EQ(std::memcmp(batch.bytes() + batch.entries()[1].payload_offset, payload.data(), payload.size()), 0);
    // A full FIFO stays open: the dlt-daemon is only behind.
    EXPECT_TRUE(batch.open());
}

TEST_F(Fifo_fixture, a_fifo_nobody_reads_any_longer_is_closed_and_opened_again_only_after_a_while)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY", path);
    ASSERT_TRUE(batch.open());
    ::close(reader);
    reader = -1;
    const std::vector<char> payload = text_payload("lost reader");
    ASSERT_TRUE(batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1));
    EXPECT_FALSE(batch.write());
    EXPECT_EQ(context.mcnt, 250);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Tried again at the next interval, not at every message.
    EXPECT_FALSE(batch.open());
}

TEST(Dlt_fifo_batch_without_daemon, a_missing_fifo_is_not_open)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY", "/nonexistent-folder-of-no-dlt-daemon/dlt");
    EXPECT_FALSE(batch.open());
    DltContext context{};
    const std::vector<char> payload = text_payload("nowhere");
    ASSERT_TRUE(batch.add(context, DLT_LOG_INFO, payload.data(), payload.size(), 1));
    EXPECT_FALSE(batch.write());
    EXPECT_EQ(batch.entries().size(), 1U);
}

}  // namespace

// Any other libdlt release may frame messages otherwise; libdlt then carries them all.
TEST(Dlt_fifo_batch_framing, only_the_libdlt_release_whose_framing_it_writes_is_known)
{
    struct Case {
        const char* version;
        bool known;
    };
    const Case cases[] = {
        {"DLT Package Version: 2.18.8 STABLE, Package Revision: , build on Jan 10 2023 14:36:58", true},
        {"DLT Package Version: 2.18.10 STABLE, Package Revision: v2.18.10", true},
        {"DLT Package Version: 2.19.0 STABLE, Package Revision: ", false},
        {"DLT Package Version: 3.0.0 STABLE", false},
        {"DLT Package Version: 2.1.8 STABLE", false},
        {"", false},
    };
    for (const Case& version : cases) {
        EXPECT_EQ(Dlt_fifo_batch::knows_framing_of(version.version), version.known) << version.version;
    }
    char installed[256]{};
    dlt_get_version(installed, sizeof(installed));
    EXPECT_TRUE(Dlt_fifo_batch::knows_framing_of(installed)) << "this build's libdlt: " << installed;
}
