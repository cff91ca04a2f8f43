#include "platform/log/src/dlt_fifo_batch.hpp"

#include "platform/log/src/dlt_user_header.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_protocol.h>

#include <arpa/inet.h>
#include <endian.h>
#include <unistd.h>

#include <cstring>

namespace ara {
namespace log {
namespace detail {
namespace {

// The ECU id on the FIFO, as DLT applications write it; the dlt-daemon sends its own in its place.
constexpr char application_ecu_id[] = "ECU1";

template <typename T>
char* put_raw(char* out, const T& value)
{
    std::memcpy(out, &value, sizeof(value));
    return out + sizeof(value);
}

}  // namespace

void Dlt_fifo_batch::start(const std::string& app_id)
{
    dlt_set_id(app_id_, app_id.c_str());
    session_id_ = static_cast<std::uint32_t>(::getpid());
}

bool Dlt_fifo_batch::add(const char (&context_id)[DLT_ID_SIZE], std::uint8_t& counter, DltLogLevelType level,
                         const char* payload, std::size_t payload_size, std::uint8_t arguments)
{
    const std::size_t size = framing_bytes + payload_size;
    if (size_ + size > max_write_bytes) {
        return false;
    }
    if (count_ == 0) {
        uptime_ = htonl(dlt_uptime());
    }
    char* out = bytes_.data() + size_;
    out = put_raw(out, dlt_user_header_pattern);
    out = put_raw(out, dlt_user_message_log);

    DltStandardHeader standard{};
    standard.htyp = DLT_HTYP_PROTOCOL_VERSION1 | DLT_HTYP_UEH | DLT_HTYP_WEID | DLT_HTYP_WSID | DLT_HTYP_WTMS;
#if __BYTE_ORDER == __BIG_ENDIAN
    standard.htyp |= DLT_HTYP_MSBF;
#endif
    standard.mcnt = counter++;
    standard.len = htons(static_cast<std::uint16_t>(size - 8));
    out = put_raw(out, standard);
    std::memcpy(out, application_ecu_id, DLT_SIZE_WEID);
    out += DLT_SIZE_WEID;
    out = put_raw(out, htonl(session_id_));
    out = put_raw(out, uptime_);

    DltExtendedHeader extended{};
    extended.msin = static_cast<std::uint8_t>(DLT_MSIN_VERB | (DLT_TYPE_LOG << DLT_MSIN_MSTP_SHIFT) |
                                              ((static_cast<unsigned>(level) << DLT_MSIN_MTIN_SHIFT) & DLT_MSIN_MTIN));
    extended.noar = arguments;
    std::memcpy(extended.apid, app_id_, DLT_ID_SIZE);
    std::memcpy(extended.ctid, context_id, DLT_ID_SIZE);
    out = put_raw(out, extended);

    std::memcpy(out, payload, payload_size);
    size_ = static_cast<std::size_t>(out - bytes_.data()) + payload_size;
    ++count_;
    return true;
}

void Dlt_fifo_batch::clear() noexcept
{
    size_ = 0;
    count_ = 0;
}

}  // namespace detail
}  // namespace log
}  // namespace ara
