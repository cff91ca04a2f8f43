#include "platform/log/src/dlt_backend.hpp"

#include "platform/log/src/packed_pieces.hpp"
#include "platform/signals/platform_thread.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_types.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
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

// Allocated once per context and never freed: queued messages point to it until the process ends.
struct Remote_context {
    char id[DLT_ID_SIZE]{};
    // The sender's own.
    std::uint8_t message_counter{0};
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

// A message stays within what DLT applications send at most, 1390 bytes with its headers (libdlt's
// DLT_USER_BUF_MAX_SIZE): the one on the FIFO, the standard header with ECU id, session id and timestamp, and the
// extended header. The daemon's and the viewers' buffers are made for that.
constexpr std::size_t max_message_bytes = 1390;
constexpr std::size_t payload_limit = max_message_bytes - Dlt_fifo_batch::framing_bytes;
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

// A message's payload in verbose mode, every piece a typed argument, as DLT's verbose mode writes them: a type info,
// then a number in host order, or a text's length with its terminating zero, the text and the zero.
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

// No message carries more of a text than this; a longer one is cut anyway, so
// only this much of it is queued.
constexpr std::size_t queued_text_limit = max_message_bytes + 1;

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

// The daemon's level, or none when it names no level of ours (a context's default arrives as 255).
bool from_dlt_level(int level, LogLevel& converted)
{
    if (level < static_cast<int>(LogLevel::kOff) || level > static_cast<int>(LogLevel::kVerbose)) {
        return false;
    }
    converted = static_cast<LogLevel>(level);
    return true;
}

// DLT_USER_BUFFER_MAX as DLT applications read it, else the default.
std::size_t held_limit_from_environment(std::size_t fallback)
{
    const char* text = std::getenv("DLT_USER_BUFFER_MAX");
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? static_cast<std::size_t>(value) : fallback;
}

int milliseconds_until(std::chrono::steady_clock::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

std::atomic<bool> Dlt_backend::exiting_{false};
std::atomic<Dlt_backend*> Dlt_backend::started_backend_{nullptr};

void Dlt_backend::start(const std::string& app_id, const std::string& app_description)
{
    held_limit_ = held_limit_from_environment(default_held_bytes);
    wake_descriptor_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    batch_.start(app_id);
    link_.start(app_id, app_description);
    sender_ = ::platform::start_platform_thread("log-dlt", [this] { run_sender(); });
    started_backend_ = this;
    std::atexit(&Dlt_backend::stop_at_exit);
    started_ = true;
}

std::vector<Log_piece> Dlt_backend::unreachable_daemon_warning() const
{
    if (!started_) {
        return {};
    }
    // The descriptor is only a probe.
    const std::string& fifo = link_.daemon_fifo();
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
            check + "; the logging keeps trying and sends its buffered messages once it can"};
}

void Dlt_backend::add_context(Context& context)
{
    if (!started_ || context.remote.load() != nullptr) {
        return;
    }
    auto remote = std::make_unique<Remote_context>();
    dlt_set_id(remote->id, context.id.c_str());
    std::size_t index = 0;
    {
        // The daemon's answer names the context by its index, and may come at once.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        index = link_.add_context(context.id, context.description,
                                  static_cast<std::uint8_t>(dlt_level(context.level.load())));
        if (index < max_contexts) {
            contexts_[index] = &context;
        }
    }
    context.remote = remote.release();
}

void Dlt_backend::write(const Context& context, LogLevel level, std::string_view pieces)
{
    Remote_context* remote = context.remote.load();
    if (remote == nullptr || exiting_.load()) {
        return;
    }
    const std::size_t size = queued_size(pieces);
    const std::size_t cost = size + queued_message_overhead;
    bool wake_sender = false;
    bool end_gathering = false;
    {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        // A message larger than the bound still goes, alone.
        const auto has_room = [this, cost] {
            return queue_.empty() || queued_bytes_ + cost <= max_queued_bytes || exiting_.load();
        };
        if (!has_room()) {
            // The sender stops waiting for the daemon while a writer waits for it.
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
        end_gathering = gathering_now_ && queue_.size() >= early_send_bytes;
        if (end_gathering) {
            gathering_now_ = false;
        }
    }
    if (wake_sender || end_gathering) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_descriptor_, &one, sizeof(one));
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
    // Bytes sent since the memory was last handed back.
    std::size_t untrimmed_bytes = 0;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        while (queue_.empty()) {
            if (finish_requested_ && !finished_) {
                lock.unlock();
                finish_at_exit();
                lock.lock();
                finished_ = true;
                sent_.notify_all();
            }
            if (untrimmed_bytes >= trim_after_bytes) {
                // A burst such as a read of a thousand applications leaves its memory free in the arenas of the
                // threads that logged it; handed back once the burst is over, it does not stay resident until the
                // next one.
                lock.unlock();
                ::malloc_trim(0);
                untrimmed_bytes = 0;
                lock.lock();
                continue;
            }
            sender_idle_ = true;
            lock.unlock();
            wait_for_work(true);
            lock.lock();
        }
        sender_idle_ = false;
        // The first message of a burst wakes the sender; the rest of the burst joins it meanwhile, without waking
        // it again unless the queue fills up to early_send_bytes.
        if (queue_.size() < early_send_bytes) {
            gathering_now_ = true;
            lock.unlock();
            gather();
            lock.lock();
            gathering_now_ = false;
        }
        taken.swap(queue_);
        untrimmed_bytes += queued_bytes_;
        queued_bytes_ = 0;
        sending_ = true;
        lock.unlock();
        // Waiting writers may go on as soon as the queue has room.
        sent_.notify_all();
        // A sender that is never idle still takes the daemon's levels and finds a daemon again.
        wait_for_work(false);
        for (std::size_t position = 0; position < taken.size();) {
            Queued_head head;
            std::memcpy(&head, taken.data() + position, sizeof(head));
            position += sizeof(head);
            deliver(*head.remote, head.level, std::string_view(taken.data() + position, head.packed_size));
            position += head.packed_size;
        }
        write_batch();
        taken.clear();
        if (taken.capacity() > kept_queue_room) {
            // The room of a large burst is not kept for the next one: it goes back to the system with the rest of
            // the burst's memory.
            std::string().swap(taken);
            untrimmed_bytes = std::max(untrimmed_bytes, trim_after_bytes);
        }
        schedule_drop_report();
        lock.lock();
        sending_ = false;
        sent_.notify_all();
    }
}

void Dlt_backend::gather()
{
    // A relative wait, as a clock set forward or sped up must not stretch it.
    pollfd wake{wake_descriptor_, POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(gathering.count())) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_descriptor_, &count, sizeof(count));
    }
}

void Dlt_backend::wait_for_work(bool may_sleep)
{
    int timeout = -1;
    if (!may_sleep) {
        timeout = 0;
    } else if (!link_.attached()) {
        timeout = milliseconds_until(next_attach_);
    } else if (!held_.empty()) {
        timeout = static_cast<int>((stalled_ ? stalled_resend_interval : resend_pause).count());
    }
    pollfd descriptors[2] = {{wake_descriptor_, POLLIN, 0}, {link_.incoming_descriptor(), POLLIN, 0}};
    const int ready = ::poll(descriptors, descriptors[1].fd >= 0 ? 2 : 1, timeout);
    if (ready > 0 && (descriptors[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_descriptor_, &count, sizeof(count));
    }
    if (ready > 0 && descriptors[1].revents != 0) {
        link_.read_incoming(level_changes_);
        apply_level_changes();
        if (!link_.attached()) {
            // A daemon that went away may be back at once, started anew.
            next_attach_ = std::chrono::steady_clock::now();
        }
    }
    if (!link_.attached()) {
        if (std::chrono::steady_clock::now() >= next_attach_) {
            try_attach();
        }
    } else if (!held_.empty()) {
        const std::size_t before = held_bytes_;
        const auto now = std::chrono::steady_clock::now();
        if (resend_held() || held_bytes_ < before) {
            stalled_ = false;
            held_progress_ = now;
        } else if (now - held_progress_ >= stall_limit) {
            // A daemon that takes nothing is not asked every resend_pause.
            stalled_ = true;
        }
    }
}

void Dlt_backend::apply_level_changes()
{
    if (level_changes_.empty()) {
        return;
    }
    // The daemon may answer a registration before add_context() has noted the context: it does so under this lock.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    for (const Dlt_daemon_link::Level_change& change : level_changes_) {
        LogLevel level = LogLevel::kOff;
        Context* context = change.context_index < max_contexts ? contexts_[change.context_index].load() : nullptr;
        if (context != nullptr && from_dlt_level(change.level, level)) {
            // The context then writes what that level lets through, to every back end.
            context->level = level;
        }
    }
    level_changes_.clear();
}

void Dlt_backend::try_attach()
{
    if (link_.attach()) {
        stalled_ = false;
        resend_held();
    } else {
        next_attach_ = std::chrono::steady_clock::now() + reattach_interval;
    }
}

void Dlt_backend::deliver(Remote_context& remote, LogLevel level, std::string_view packed)
{
    Payload payload;
    encode_payload(packed, payload);
    if (batch_.add(remote.id, remote.message_counter, dlt_level(level), payload.bytes, payload.size,
                   payload.arguments)) {
        return;
    }
    write_batch();
    batch_.add(remote.id, remote.message_counter, dlt_level(level), payload.bytes, payload.size, payload.arguments);
}

void Dlt_backend::write_batch()
{
    if (batch_.empty()) {
        return;
    }
    // Nothing overtakes what is held back.
    wait_until_caught_up();
    if (held_.empty() && link_.write(batch_.bytes(), batch_.size()) == Dlt_daemon_link::Write_result::written) {
        batch_.clear();
        return;
    }
    hold_batch();
}

void Dlt_backend::hold_batch()
{
    if (held_bytes_ + batch_.size() > held_limit_) {
        unreported_drops_ += batch_.count();
    } else {
        if (held_.empty()) {
            held_progress_ = std::chrono::steady_clock::now();
        }
        held_.emplace_back(batch_.bytes(), batch_.size());
        held_bytes_ += batch_.size();
    }
    batch_.clear();
}

bool Dlt_backend::resend_held()
{
    while (!held_.empty()) {
        if (link_.write(held_.front().data(), held_.front().size()) != Dlt_daemon_link::Write_result::written) {
            if (!link_.attached()) {
                next_attach_ = std::chrono::steady_clock::now();
            }
            return false;
        }
        held_bytes_ -= held_.front().size();
        held_.pop_front();
    }
    return true;
}

void Dlt_backend::wait_until_caught_up()
{
    if (held_.empty() || resend_held()) {
        stalled_ = false;
        return;
    }
    // Without a daemon there is nobody to wait for. A dlt-daemon that takes nothing at all does not hold the logging
    // up twice: what is held stays, up to the bound, until it takes some again. Nor does one that falls behind by
    // more than the queue holds: the thread that logs goes first.
    if (!link_.attached() || stalled_ || writers_waiting_.load() != 0) {
        return;
    }
    std::size_t least = held_bytes_;
    auto progress = std::chrono::steady_clock::now();
    while (!exiting_.load()) {
        // A relative sleep: a clock set forward or sped up must not cut it short or stretch it.
        std::this_thread::sleep_for(resend_pause);
        if (resend_held()) {
            return;
        }
        if (!link_.attached() || writers_waiting_.load() != 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (held_bytes_ < least) {
            least = held_bytes_;
            progress = now;
        } else if (now - progress >= stall_limit) {
            stalled_ = true;
            return;
        }
    }
}

void Dlt_backend::finish_at_exit()
{
    write_batch();
    // A daemon that is behind gets a while to take the rest; with none to take it, the process does not wait.
    if (!held_.empty() && !link_.attached()) {
        link_.attach();
    }
    const auto deadline = std::chrono::steady_clock::now() + resend_at_exit;
    while (!held_.empty() && link_.attached() && std::chrono::steady_clock::now() < deadline) {
        if (resend_held()) {
            break;
        }
        std::this_thread::sleep_for(resend_pause);
    }
    std::size_t lost = 0;
    for (const std::string& held : held_) {
        for (std::size_t position = 0; position + Dlt_fifo_batch::framing_bytes <= held.size();) {
            // Each message's standard header says how long it is, the header on the FIFO not counted.
            std::uint16_t length = 0;
            std::memcpy(&length, held.data() + position + dlt_user_header_bytes + 2, sizeof(length));
            position += dlt_user_header_bytes + ntohs(length);
            ++lost;
        }
    }
    held_.clear();
    held_bytes_ = 0;
    unreported_drops_ += lost;
    // The daemon forgets the application and closes its FIFO; the FIFO is removed.
    link_.stop();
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
    Dlt_backend* backend = started_backend_.load();
    if (backend == nullptr) {
        return;
    }
    backend->drain(drain_at_exit);
    exiting_ = true;
    std::unique_lock<std::mutex> lock(backend->queue_mutex_);
    // Writers waiting for room give up.
    backend->sent_.notify_all();
    // The sender sends what it holds, for a while, and unregisters the application.
    backend->finish_requested_ = true;
    if (backend->sender_idle_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(backend->wake_descriptor_, &one, sizeof(one));
    }
    backend->sent_.wait_for(lock, resend_at_exit + std::chrono::milliseconds(200),
                            [backend] { return backend->finished_; });
}

}  // namespace detail
}  // namespace log
}  // namespace ara
