#include "platform/log/src/dlt_fifo_batch.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_protocol.h>

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace ara {
namespace log {
namespace detail {
namespace {

// libdlt's header of every message on the FIFO: a pattern, then the kind of message (1: a log message), in host
// order, as the dlt-daemon on the same machine reads it.
constexpr char user_header_pattern[4] = {'D', 'U', 'H', 1};
constexpr std::uint32_t user_message_log = 1;
// libdlt's ECU id on the FIFO; the dlt-daemon sends its own in its place.
constexpr char libdlt_ecu_id[] = "ECU1";

template <typename T>
char* put_raw(char* out, const T& value)
{
    std::memcpy(out, &value, sizeof(value));
    return out + sizeof(value);
}

}  // namespace

Dlt_fifo_batch::~Dlt_fifo_batch() { close(); }

void Dlt_fifo_batch::start(const std::string& app_id, const std::string& fifo_path)
{
    dlt_set_id(app_id_, app_id.c_str());
    session_id_ = static_cast<std::uint32_t>(::getpid());
    fifo_path_ = fifo_path;
    char version[256]{};
    dlt_get_version(version, sizeof(version));
    framing_known_ = knows_framing_of(version);
}

bool Dlt_fifo_batch::knows_framing_of(const std::string& libdlt_version)
{
    static constexpr std::string_view release = "Package Version: 2.18.";
    return libdlt_version.find(release) != std::string::npos;
}

bool Dlt_fifo_batch::open()
{
    if (descriptor_ >= 0) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!framing_known_ || fifo_path_.empty() || now < next_open_) {
        return false;
    }
    next_open_ = now + reopen_interval;
    descriptor_ = ::open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return descriptor_ >= 0;
}

void Dlt_fifo_batch::close()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

bool Dlt_fifo_batch::add(DltContext& handle, DltLogLevelType level, const char* payload, std::size_t payload_size,
                         std::uint8_t arguments)
{
    const std::size_t size = framing_bytes + payload_size;
    if (size_ + size > max_write_bytes) {
        return false;
    }
    if (entries_.empty()) {
        uptime_ = htonl(dlt_uptime());
    }
    char* out = bytes_.data() + size_;
    out = put_raw(out, user_header_pattern);
    out = put_raw(out, user_message_log);

    DltStandardHeader standard{};
    standard.htyp = DLT_HTYP_PROTOCOL_VERSION1 | DLT_HTYP_UEH | DLT_HTYP_WEID | DLT_HTYP_WSID | DLT_HTYP_WTMS;
#if __BYTE_ORDER == __BIG_ENDIAN
    standard.htyp |= DLT_HTYP_MSBF;
#endif
    standard.mcnt = handle.mcnt++;
    standard.len = htons(static_cast<std::uint16_t>(size - 8));
    out = put_raw(out, standard);
    std::memcpy(out, libdlt_ecu_id, DLT_SIZE_WEID);
    out += DLT_SIZE_WEID;
    out = put_raw(out, htonl(session_id_));
    out = put_raw(out, uptime_);

    DltExtendedHeader extended{};
    extended.msin = static_cast<std::uint8_t>(DLT_MSIN_VERB | (DLT_TYPE_LOG << DLT_MSIN_MSTP_SHIFT) |
                                              ((static_cast<unsigned>(level) << DLT_MSIN_MTIN_SHIFT) & DLT_MSIN_MTIN));
    extended.noar = arguments;
    std::memcpy(extended.apid, app_id_, DLT_ID_SIZE);
    std::memcpy(extended.ctid, handle.contextID, DLT_ID_SIZE);
    out = put_raw(out, extended);

    const auto payload_offset = static_cast<std::size_t>(out - bytes_.data());
    entries_.push_back(Entry{&handle, level, payload_offset, payload_size, arguments});
    std::memcpy(out, payload, payload_size);
    size_ = payload_offset + payload_size;
    return true;
}

bool Dlt_fifo_batch::write()
{
    if (entries_.empty()) {
        return true;
    }
    ssize_t written = -1;
    if (descriptor_ >= 0) {
        do {
            written = ::write(descriptor_, bytes_.data(), size_);
        } while (written < 0 && errno == EINTR);
    }
    if (written == static_cast<ssize_t>(size_)) {
        clear();
        return true;
    }
    // Within PIPE_BUF a FIFO takes all or nothing; anything else is no FIFO to rely on.
    if (written >= 0 || errno != EAGAIN) {
        close();
    }
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        --entry->handle->mcnt;
    }
    return false;
}

void Dlt_fifo_batch::clear() noexcept
{
    size_ = 0;
    entries_.clear();
}

}  // namespace detail
}  // namespace log
}  // namespace ara
