#include "platform/log/src/dlt_fifo_batch.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_protocol.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ara::log::detail::Dlt_fifo_batch;

constexpr char context_id[4] = {'D', 'A', 'T', 'A'};

// One text argument as DLT's verbose mode writes it.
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

TEST(Dlt_fifo_batch, messages_of_one_write_are_framed_each_as_a_dlt_application_frames_a_log_message)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY");
    std::uint8_t counter = 255;
    const std::vector<char> first = text_payload("first");
    const std::vector<char> second = text_payload("the second");
    ASSERT_TRUE(batch.add(context_id, counter, DLT_LOG_DEBUG, first.data(), first.size(), 1));
    ASSERT_TRUE(batch.add(context_id, counter, DLT_LOG_WARN, second.data(), second.size(), 1));
    EXPECT_EQ(batch.count(), 2U);
    // The counter wraps as the protocol's one byte does.
    EXPECT_EQ(counter, 1);

    ASSERT_EQ(batch.size(), 2 * Dlt_fifo_batch::framing_bytes + first.size() + second.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(batch.bytes());
    std::size_t position = 0;
    const std::vector<std::vector<char>> payloads{first, second};
    const std::uint8_t counters[] = {255, 0};
    const DltLogLevelType levels[] = {DLT_LOG_DEBUG, DLT_LOG_WARN};
    for (std::size_t index = 0; index < payloads.size(); ++index) {
        const unsigned char* message = bytes + position;
        // The header on the FIFO: "DUH", version 1, then 1 for a log message.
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
    batch.clear();
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.size(), 0U);
}

TEST(Dlt_fifo_batch, a_batch_never_exceeds_what_a_fifo_takes_whole)
{
    Dlt_fifo_batch batch;
    batch.start("FTLY");
    std::uint8_t counter = 0;
    const std::vector<char> payload = text_payload(std::string(1000, 'x'));
    int added = 0;
    while (batch.add(context_id, counter, DLT_LOG_INFO, payload.data(), payload.size(), 1)) {
        ++added;
    }
    EXPECT_EQ(added, 3);
    // The message that did not fit took no counter.
    EXPECT_EQ(counter, 3);
    EXPECT_LE(batch.size(), Dlt_fifo_batch::max_write_bytes);
    batch.clear();
    EXPECT_TRUE(batch.add(context_id, counter, DLT_LOG_INFO, payload.data(), payload.size(), 1));
}

}  // namespace
