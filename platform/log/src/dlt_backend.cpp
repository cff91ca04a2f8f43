#include "platform/log/src/dlt_backend.hpp"

#include "platform/log/src/packed_pieces.hpp"
#include "platform/signals/stop_signals_blocked.hpp"

// dlt_backend.hpp includes libdlt's header as its FIFO build describes it, with the FIFOs' folder (dltFifoBaseDir).
#include <dlt/dlt.h>
#include <dlt/dlt_common.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>

namespace ara {
namespace log {
namespace detail {

// Allocated once per context and never freed: libdlt keeps pointers into it
// until the process ends.
struct Remote_context {
    mutable DltContext handle{};
};

namespace {

DltLogLevelType dlt_level(LogLevel level)
{
    switch (level) {
    case LogLevel::kFatal: return DLT_LOG_FATAL;
    case LogLevel::kError: return DLT_LOG_ERROR;
    case LogLevel::kWarn: return DLT_LOG_WARN;
    case LogLevel::kInfo: return DLT_LOG_INFO;
    case LogLevel::kDebug: return DLT_LOG_DEBUG;
    case LogLevel::kVerbose: return DLT_LOG_VERBOSE;
    case LogLevel::kOff: break;
    }
    return DLT_LOG_OFF;
}

constexpr std::size_t text_overhead = 4 + 2 + 1;  // type info, length, terminating zero

// libdlt keeps a message that the FIFO does not take at once in a buffer of its
// own, headers and all, and resends it from a copy of at most
// DLT_USER_BUF_MAX_SIZE bytes, complaining about every larger one. Messages
// stay within that with their headers: libdlt's own on the FIFO (a pattern and
// a type), the standard header with ECU id, session id and timestamp, and the
// extended header.
constexpr std::size_t header_room = 4 + 4 + sizeof(DltStandardHeader) + DLT_SIZE_WEID + DLT_SIZE_WSID +
                                    DLT_SIZE_WTMS + sizeof(DltExtendedHeader);
constexpr std::size_t payload_limit = DLT_USER_BUF_MAX_SIZE - header_room;
constexpr std::size_t kept_of_later_text = 32;

// Room an argument takes in a message; later texts are counted with a short
// prefix only, as that is what a cut leaves of them at least.
template <typename T>
std::size_t reserved_size(const T& value)
{
    if constexpr (std::is_same_v<T, std::string_view>) {
        return text_overhead + std::min(value.size(), kept_of_later_text);
    } else {
        return 4 + sizeof(T);
    }
}

// A message's payload in verbose mode, every piece a typed argument, as libdlt's dlt_user_log_write_* functions
// write them: a type info, then a number in host order, or a text's length with its terminating zero, the text and
// the zero.
struct Payload {
    char bytes[payload_limit];
    std::size_t size{0};
    std::uint8_t arguments{0};

    template <typename T>
    void append_raw(const T& value)
    {
        std::memcpy(bytes + size, &value, sizeof(value));
        size += sizeof(value);
    }
};

void append_text(Payload& payload, std::string_view text)
{
    payload.append_raw(static_cast<std::uint32_t>(DLT_TYPE_INFO_STRG | DLT_SCOD_ASCII));
    payload.append_raw(static_cast<std::uint16_t>(text.size() + 1));
    std::memcpy(payload.bytes + payload.size, text.data(), text.size());
    payload.size += text.size();
    payload.bytes[payload.size++] = '\0';
    ++payload.arguments;
}

// Messages are kept within payload_limit: a text too long for the room left (less what the pieces after it need)
// is cut and marked, so the message keeps as much as fits; without room for the mark the text is left out.
void write_text(Payload& payload, std::string_view text, std::size_t reserved_after)
{
    static constexpr std::string_view cut_marker = "...";
    const std::size_t taken = payload.size + text_overhead + reserved_after;
    const std::size_t room = payload_limit > taken ? payload_limit - taken : 0;
    if (text.size() <= room) {
        append_text(payload, text);
    } else if (room > cut_marker.size()) {
        char cut[payload_limit];
        const std::size_t kept = room - cut_marker.size();
        std::memcpy(cut, text.data(), kept);
        std::memcpy(cut + kept, cut_marker.data(), cut_marker.size());
        append_text(payload, std::string_view(cut, room));
    }
}

template <typename T>
void write_argument(Payload& payload, const T& value, std::size_t reserved_after)
{
    if constexpr (std::is_same_v<T, std::string_view>) {
        write_text(payload, value, reserved_after);
        return;
    } else if (payload.size + 4 + sizeof(T) > payload_limit) {
        return;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        payload.append_raw(static_cast<std::uint32_t>(DLT_TYPE_INFO_SINT | DLT_TYLE_64BIT));
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        payload.append_raw(static_cast<std::uint32_t>(DLT_TYPE_INFO_UINT | DLT_TYLE_8BIT));
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        payload.append_raw(static_cast<std::uint32_t>(DLT_TYPE_INFO_UINT | DLT_TYLE_32BIT));
    } else {
        static_assert(std::is_same_v<T, std::uint64_t>, "every piece type needs its DLT argument");
        payload.append_raw(static_cast<std::uint32_t>(DLT_TYPE_INFO_UINT | DLT_TYLE_64BIT));
    }
    if constexpr (!std::is_same_v<T, std::string_view>) {
        payload.append_raw(value);
        ++payload.arguments;
    }
}

void encode_payload(std::string_view packed, Payload& payload)
{
    std::size_t reserved_after = 0;
    packed::for_each(packed, [&reserved_after](const auto& value) { reserved_after += reserved_size(value); });
    packed::for_each(packed, [&payload, &reserved_after](const auto& value) {
        reserved_after -= reserved_size(value);
        write_argument(payload, value, reserved_after);
    });
}

// Whether libdlt would send a message of this level on the context now, as its dlt_user_log_write_start decides.
bool level_enabled(const DltContext& handle, DltLogLevelType level)
{
    return handle.log_level_ptr != nullptr && level != DLT_LOG_OFF && level <= *handle.log_level_ptr;
}

// No message carries more of a text than this; a longer one is cut anyway, so
// only this much of it is queued.
constexpr std::size_t queued_text_limit = DLT_USER_BUF_MAX_SIZE + 1;

// The size of the packed pieces with every text longer than a message can carry cut to what it can.
std::size_t queued_size(std::string_view pieces)
{
    if (pieces.size() <= queued_text_limit) {
        return pieces.size();
    }
    std::size_t size = pieces.size();
    packed::for_each(pieces, [&size](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::string_view>) {
            size -= value.size() - std::min(value.size(), queued_text_limit);
        }
    });
    return size;
}

// Appends the packed pieces of queued_size(pieces) bytes, cut as it says.
void append_queued_pieces(std::string& queue, std::string_view pieces, std::size_t size)
{
    if (size == pieces.size()) {
        queue.append(pieces.data(), pieces.size());
        return;
    }
    packed::for_each(pieces, [&queue](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::string_view>) {
            packed::append_text(queue, value.substr(0, queued_text_limit));
        } else {
            packed::append_number(queue, value);
        }
    });
}

// The contexts a level change from the dlt-daemon may name. Appended under the registry's lock, read by
// libdlt's receiving thread without taking any lock of ours: libdlt may hold its own lock while it calls back,
// and a thread of ours may hold the registry's lock while it calls libdlt.
constexpr std::size_t max_level_targets = 64;
std::array<std::atomic<Context*>, max_level_targets> level_targets{};
std::atomic<std::size_t> level_target_count{0};

// libdlt's level, or none when it names no level of ours (DLT_LOG_DEFAULT arrives as 255).
bool from_dlt_level(int level, LogLevel& converted)
{
    if (level < static_cast<int>(LogLevel::kOff) || level > static_cast<int>(LogLevel::kVerbose)) {
        return false;
    }
    converted = static_cast<LogLevel>(level);
    return true;
}

// Called by libdlt when the dlt-daemon sets a context's level (dlt-control, a DLT viewer, the daemon's reply to
// the registration): the context then writes what that level lets through, to every back end.
void on_log_level_changed(char context_id[DLT_ID_SIZE], std::uint8_t log_level, std::uint8_t /*trace_status*/)
{
    LogLevel level = LogLevel::kOff;
    if (!from_dlt_level(log_level, level)) {
        return;
    }
    // DLT ids are four characters, shorter ones padded with zeros.
    const std::string_view changed(context_id, ::strnlen(context_id, DLT_ID_SIZE));
    const std::size_t count = level_target_count.load();
    for (std::size_t index = 0; index < count; ++index) {
        Context* context = level_targets[index].load();
        if (context != nullptr && std::string_view(context->id).substr(0, DLT_ID_SIZE) == changed) {
            context->level = level;
        }
    }
}

// libdlt's level of the context as it holds it now; it may have changed between the registration and the
// callback's. Read as libdlt's own inline checks read it.
bool current_dlt_level(const DltContext& handle, LogLevel& level)
{
    return handle.log_level_ptr != nullptr && from_dlt_level(*handle.log_level_ptr, level);
}

// The context's level follows what the dlt-daemon sets for it from now on.
void follow_dlt_level(Context& context, DltContext& handle)
{
    const std::size_t slot = level_target_count.load();
    if (slot >= max_level_targets) {
        return;
    }
    level_targets[slot] = &context;
    level_target_count = slot + 1;
    if (dlt_register_log_level_changed_callback(&handle, &on_log_level_changed) < DLT_RETURN_OK) {
        return;
    }
    // A level that arrived before the callback was registered, read until it holds still: a change meanwhile
    // would otherwise be overwritten by the older value read before it.
    LogLevel level = LogLevel::kOff;
    while (current_dlt_level(handle, level)) {
        context.level = level;
        LogLevel again = LogLevel::kOff;
        if (!current_dlt_level(handle, again) || again == level) {
            break;
        }
    }
}

}  // namespace

std::atomic<bool> Dlt_backend::exiting_{false};
std::atomic<Dlt_backend*> Dlt_backend::started_backend_{nullptr};

void Dlt_backend::start(const std::string& app_id, const std::string& app_description, bool notices_to_syslog)
{
    {
        // Before the registration, which writes the first notices. DLT_LOG_MODE in the environment still wins.
        if (notices_to_syslog) {
            dlt_log_init(DLT_LOG_TO_SYSLOG);
        }
        // libdlt starts its threads here.
        const ::platform::Stop_signals_blocked blocked;
        dlt_register_app(app_id.c_str(), app_description.c_str());
        dlt_verbose_mode();
        dlt_set_resend_timeout_atexit(static_cast<std::uint32_t>(resend_at_exit.count()));
        batch_.start(app_id, std::string(dltFifoBaseDir) + "/dlt");
        sender_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "log-dlt");
            run_sender();
        });
    }
    // Registered after libdlt's own exit handler, so it runs before it: the
    // queue reaches libdlt, and no message does once libdlt is being torn down.
    started_backend_ = this;
    std::atexit(&Dlt_backend::stop_at_exit);
    started_ = true;
}

std::vector<Log_piece> Dlt_backend::unreachable_daemon_warning() const
{
    if (!started_) {
        return {};
    }
    // Opened as libdlt opens it; the descriptor is only a probe.
    const std::string fifo = std::string(dltFifoBaseDir) + "/dlt";
    const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        ::close(descriptor);
        return {};
    }
    const int error = errno;
    std::string check;
    switch (error) {
    case EACCES:
    case EPERM:
        check = "check that this process is in the FIFO's group: DaemonFifoGroup in /etc/dlt.conf, else the "
                "dlt-daemon's primary group (nogroup for Debian's dlt-daemon)";
        break;
    case ENXIO: check = "check that dlt-daemon runs: nothing reads the FIFO"; break;
    case ENOENT: check = "check that dlt-daemon runs with this folder (its -t option, DLT_PIPE_DIR here)"; break;
    default: check = "check the FIFO and dlt-daemon"; break;
    }
    return {std::string("DLT daemon not reachable: cannot open its FIFO"), fifo,
            "(" + std::string(std::strerror(error)) + ")", std::string("-"),
            check + "; libdlt keeps trying and sends its buffered messages once it can"};
}

void Dlt_backend::add_context(Context& context)
{
    if (!started_ || context.remote.load() != nullptr) {
        return;
    }
    auto remote = std::make_unique<Remote_context>();
    // libdlt initialises itself here when the application registration failed.
    const ::platform::Stop_signals_blocked blocked;
    const DltReturnValue registered =
        dlt_register_context_ll_ts(&remote->handle, context.id.c_str(), context.description.c_str(),
                                   dlt_level(context.level.load()), DLT_TRACE_STATUS_OFF);
    if (registered < DLT_RETURN_OK) {
        return;
    }
    follow_dlt_level(context, remote->handle);
    context.remote = remote.release();
}


void Dlt_backend::write(const Context& context, LogLevel level, std::string_view pieces)
{
    const Remote_context* remote = context.remote.load();
    if (remote == nullptr || exiting_.load()) {
        return;
    }
    const std::size_t size = queued_size(pieces);
    const std::size_t cost = size + queued_message_overhead;
    bool wake_sender = false;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        // A message larger than the bound still goes, alone.
        const auto has_room = [this, cost] {
            return queue_.empty() || queued_bytes_ + cost <= max_queued_bytes || exiting_.load();
        };
        if (!has_room()) {
            // The sender stops waiting for libdlt while a writer waits for it.
            ++writers_waiting_;
            sent_.wait(lock, has_room);
            --writers_waiting_;
        }
        wake_sender = queue_.empty() && sender_idle_;
        const Queued_head head{remote, static_cast<std::uint32_t>(size), level};
        // Room first: a message that finds none leaves the queue as it was.
        queue_.reserve(queue_.size() + sizeof(head) + size);
        queue_.append(reinterpret_cast<const char*>(&head), sizeof(head));
        append_queued_pieces(queue_, pieces, size);
        queued_bytes_ += cost;
    }
    if (wake_sender) {
        queued_.notify_one();
    }
}

void Dlt_backend::drain(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(queue_mutex_);
    sent_.wait_for(lock, limit, [this] { return queue_.empty() && !sending_; });
}

void Dlt_backend::run_sender()
{
    // A FIFO whose dlt-daemon has gone answers EPIPE; the signal would end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string taken;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        sender_idle_ = true;
        queued_.wait(lock, [this] { return !queue_.empty(); });
        sender_idle_ = false;
        // The first message of a burst wakes the sender; the rest of the burst joins it meanwhile, without waking
        // it again.
        lock.unlock();
        std::this_thread::sleep_for(gathering);
        lock.lock();
        taken.swap(queue_);
        const std::size_t taken_bytes = queued_bytes_;
        queued_bytes_ = 0;
        sending_ = true;
        lock.unlock();
        // Waiting writers may go on as soon as the queue has room.
        sent_.notify_all();
        for (std::size_t position = 0; position < taken.size();) {
            Queued_head head;
            std::memcpy(&head, taken.data() + position, sizeof(head));
            position += sizeof(head);
            if (!exiting_.load()) {
                deliver(Queued_message{head.remote, head.level,
                                       std::string_view(taken.data() + position, head.packed_size)});
            }
            position += head.packed_size;
        }
        write_batch();
        taken.clear();
        const bool burst_room = taken.capacity() > kept_queue_room;
        if (burst_room) {
            // The room of a large burst is not kept for the next one.
            std::string().swap(taken);
        }
        schedule_drop_report();
        if (burst_room || taken_bytes >= trim_after_bytes) {
            // A burst such as a read of a thousand applications leaves its memory free in the arenas of the threads
            // that logged it; handed back now, it does not stay resident until the next burst.
            ::malloc_trim(0);
        }
        lock.lock();
        sending_ = false;
        sent_.notify_all();
    }
}

void Dlt_backend::wait_until_libdlt_caught_up()
{
    int total = 0;
    int used = 0;
    if (dlt_user_check_buffer(&total, &used) < DLT_RETURN_OK || used <= 0) {
        libdlt_stalled_ = false;
        return;
    }
    // A dlt-daemon that takes nothing at all does not hold the logging up twice: libdlt keeps what fits and drops
    // the rest until its buffer empties again. Nor does one that falls behind by more than the queue holds: the
    // thread that logs goes first, and libdlt keeps what it can.
    if (libdlt_stalled_ || writers_waiting_.load() != 0) {
        return;
    }
    int least = used;
    auto progress = std::chrono::steady_clock::now();
    while (!exiting_.load()) {
        // A relative sleep: a clock set forward or sped up must not cut it short or stretch it.
        std::this_thread::sleep_for(resend_pause);
        dlt_user_log_resend_buffer();
        if (dlt_user_check_buffer(&total, &used) < DLT_RETURN_OK || used <= 0) {
            return;
        }
        if (writers_waiting_.load() != 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (used < least) {
            least = used;
            progress = now;
        } else if (now - progress >= stall_limit) {
            libdlt_stalled_ = true;
            return;
        }
    }
}

void Dlt_backend::deliver(const Queued_message& message)
{
    DltContext& handle = message.remote->handle;
    const DltLogLevelType level = dlt_level(message.level);
    if (!level_enabled(handle, level)) {
        return;
    }
    Payload payload;
    encode_payload(message.packed, payload);
    if (batch_.empty()) {
        // The batch goes straight to the FIFO only while libdlt holds nothing back, so that no message overtakes
        // one libdlt still keeps, and only once libdlt has sent a message since the FIFO was (re)opened: a
        // dlt-daemon that started anew knows the application only after libdlt has registered it again.
        direct_ = libdlt_verified_ && batch_.open() && libdlt_holds_nothing();
    }
    if (direct_) {
        if (batch_.add(handle, level, payload.bytes, payload.size, payload.arguments)) {
            return;
        }
        write_batch();
        if (direct_ && batch_.add(handle, level, payload.bytes, payload.size, payload.arguments)) {
            return;
        }
    }
    // What the batch holds goes first.
    write_batch();
    wait_until_libdlt_caught_up();
    send(handle, level, payload.bytes, payload.size, payload.arguments);
}

void Dlt_backend::write_batch()
{
    if (batch_.write()) {
        return;
    }
    // Not written: libdlt takes the batch over, in order, and keeps what the FIFO does not take now.
    direct_ = false;
    // A FIFO closed for good (the dlt-daemon went away) is opened again only after libdlt has sent a message.
    libdlt_verified_ = libdlt_verified_ && batch_.is_open();
    for (const Dlt_fifo_batch::Entry& entry : batch_.entries()) {
        wait_until_libdlt_caught_up();
        send(*entry.handle, entry.level, batch_.bytes() + entry.payload_offset, entry.payload_size, entry.arguments);
    }
    batch_.clear();
}

bool Dlt_backend::libdlt_holds_nothing()
{
    int total = 0;
    int used = 0;
    return dlt_user_check_buffer(&total, &used) >= DLT_RETURN_OK && used <= 0;
}

void Dlt_backend::send(DltContext& handle, DltLogLevelType level, const char* payload, std::size_t size,
                       std::uint8_t arguments)
{
    DltContextData data{};
    DltReturnValue started = DLT_RETURN_ERROR;
    if (arguments == 0) {
        started = dlt_user_log_write_start(&handle, &data, level);
    } else {
        started = dlt_user_log_write_start_w_given_buffer(&handle, &data, level, const_cast<char*>(payload), size,
                                                          arguments);
    }
    // Below DLT_RETURN_TRUE the level is off for the context or libdlt failed.
    if (started < DLT_RETURN_TRUE) {
        return;
    }
    // libdlt hands the message to the FIFO or keeps it for later; only with its buffer full does it drop it.
    const DltReturnValue finished =
        arguments == 0 ? dlt_user_log_write_finish(&data) : dlt_user_log_write_finish_w_given_buffer(&data);
    if (finished == DLT_RETURN_BUFFER_FULL) {
        ++unreported_drops_;
    } else if (!libdlt_verified_ && finished >= DLT_RETURN_OK && libdlt_holds_nothing()) {
        libdlt_verified_ = true;
    }
}

void Dlt_backend::schedule_drop_report()
{
    const std::uint64_t drops = unreported_drops_.load();
    if (drops == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drops_reported_ && now - last_drop_report_ < drop_report_interval) {
        return;
    }
    unreported_drops_ -= drops;
    drops_to_report_ += drops;
    drops_reported_ = true;
    last_drop_report_ = now;
}

std::uint64_t Dlt_backend::take_drop_report() noexcept
{
    return drops_to_report_.load() == 0 ? 0 : drops_to_report_.exchange(0);
}

std::uint64_t Dlt_backend::take_final_drop_report() noexcept
{
    return drops_to_report_.exchange(0) + unreported_drops_.exchange(0);
}

void Dlt_backend::stop_at_exit()
{
    if (Dlt_backend* backend = started_backend_.load()) {
        backend->drain(drain_at_exit);
    }
    exiting_ = true;
    if (Dlt_backend* backend = started_backend_.load()) {
        // Writers waiting for room give up.
        std::lock_guard<std::mutex> lock(backend->queue_mutex_);
        backend->sent_.notify_all();
    }
}

}  // namespace detail
}  // namespace log
}  // namespace ara
