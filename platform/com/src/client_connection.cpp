#include "platform/com/src/client_connection.hpp"

#include "platform/com/src/runtime_logger.hpp"

#include <asio/post.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tov {
namespace com {
namespace someip {
namespace {

// A server that reads nothing holds at most this much of our requests.
constexpr std::size_t write_limit = 4U * 1024U * 1024U;

}  // namespace

Client_connection::Client_connection(asio::io_context& io, const asio::ip::tcp::endpoint& server,
                                     const asio::ip::address_v4& local_address,
                                     const runtime::Someip_settings& settings, std::uint16_t client_id,
                                     std::shared_ptr<Reader_gate> reader_gate, Lost_handler on_lost,
                                     Connected_handler on_connected)
    : io_(io),
      server_(server),
      local_address_(local_address),
      settings_(settings),
      client_id_(client_id),
      reader_gate_(std::move(reader_gate)),
      on_lost_(std::move(on_lost)),
      on_connected_(std::move(on_connected)),
      socket_(io),
      writer_(std::max(write_limit, 16U * (settings.max_message_size + header_size))),
      last_used_(Clock::now()),
      timer_(io)
{
}

std::uint16_t Client_connection::next_session()
{
    // Session ids run 1..0xFFFF; one still pending is skipped.
    for (std::uint32_t tries = 0; tries < 0xFFFFU; ++tries) {
        session_ = session_ == 0xFFFF ? 1 : static_cast<std::uint16_t>(session_ + 1U);
        if (pending_.count(session_) == 0U) {
            return session_;
        }
    }
    return 0;
}

Client_connection::Sent Client_connection::send(const std::shared_ptr<Pending_call>& call, Header header,
                                                const zel::com::runtime::Serialized_payload& payload,
                                                std::chrono::milliseconds timeout, std::uint8_t& code)
{
    const std::size_t payload_size = payload ? payload->size() : 0U;
    if (payload_size > settings_.max_message_size) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "request not sent: payload above the message size limit"
            << static_cast<std::uint64_t>(payload_size);
        code = binding_code::not_ok;
        return Sent::end_now;
    }
    const Clock::time_point now = Clock::now();
    const std::uint32_t key = method_key(header);
    std::vector<std::uint8_t> message;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::closed) {
            return Sent::closed;
        }
        const std::uint16_t session = next_session();
        if (session == 0U) {
            code = binding_code::not_ok;
            return Sent::end_now;
        }
        header.client_id = client_id_;
        header.session_id = session;
        pending_[session] = Call_entry{call, key, now + timeout};
        call->sent_on(weak_from_this(), session);
        last_used_ = now;
        arm_timer(now + timeout);
        message = encode_message(header, payload_size != 0U ? payload->data() : nullptr, payload_size);
        if (state_ != State::connected) {
            // Written once connected (under this lock, so the connect sees it); no answer comes before.
            writer_.queue(std::move(message));
            if (state_ == State::idle) {
                state_ = State::connecting;
                auto self = shared_from_this();
                asio::post(io_, [self] { self->connect(); });
            }
            return Sent::on_its_way;
        }
    }
    switch (writer_.write(std::move(message))) {
    case Stream_writer::Outcome::written:
    case Stream_writer::Outcome::queued:
    case Stream_writer::Outcome::detached:  // closing: the close ends the call
        break;
    case Stream_writer::Outcome::start_io: {
        auto self = shared_from_this();
        asio::post(io_, [self] { self->write_next(); });
        break;
    }
    case Stream_writer::Outcome::over_limit:
        close_later("server does not read its requests");
        break;
    case Stream_writer::Outcome::failed:
        close_later("connection lost while sending");
        break;
    }
    return Sent::on_its_way;
}

void Client_connection::arm_timer(Clock::time_point deadline)
{
    if (timer_armed_ && armed_for_ <= deadline) {
        return;  // an earlier wake-up looks at this deadline too
    }
    timer_armed_ = true;
    armed_for_ = deadline;
    const std::uint64_t generation = ++timer_generation_;
    timer_.expires_at(deadline);
    std::weak_ptr<Client_connection> weak = shared_from_this();
    timer_.async_wait([weak, generation](const std::error_code& error) {
        const auto self = weak.lock();
        if (!error && self) {
            self->on_timer(generation);
        }
    });
}

void Client_connection::on_timer(std::uint64_t generation)
{
    std::vector<std::shared_ptr<Pending_call>> due;
    Closing idle;
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != timer_generation_ || state_ == State::closed) {
            return;
        }
        timer_armed_ = false;
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadline <= now) {
                due.push_back(it->second.call);
                it = pending_.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        if (!due.empty()) {
            last_used_ = now;
        }
        if (!pending_.empty()) {
            arm_timer(next);
        } else if (now - last_used_ >= settings_.client_idle_timeout) {
            // Under the same lock as the look at the calls: a call sent meanwhile finds it closed.
            closing = begin_close(idle);
        } else {
            arm_timer(last_used_ + settings_.client_idle_timeout);
        }
    }
    for (const auto& call : due) {
        call->complete(binding_code::timeout, nullptr);
    }
    if (closing) {
        finish_close(idle, nullptr);
    }
}

void Client_connection::connect()
{
    std::error_code error;
    socket_.open(asio::ip::tcp::v4(), error);
    if (!error) {
        // From the own address, so that the server sees which process calls.
        socket_.bind(asio::ip::tcp::endpoint(local_address_, 0), error);
    }
    if (error) {
        close("cannot open a socket");
        return;
    }
    auto self = shared_from_this();
    socket_.async_connect(server_, [self](const std::error_code& connect_error) {
        if (self->closed_) {
            return;
        }
        if (connect_error) {
            self->close("connection refused or failed");
            return;
        }
        std::error_code ignored;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            registered = self->register_for_data_only();
            if (registered) {
                self->state_ = State::connected;
                // From here on callers write themselves, once the queue has drained.
                self->writer_.attach(self->socket_.native_handle());
                self->watch();
            }
        }
        if (!registered) {
            self->close("cannot watch the connection");
            return;
        }
        if (self->on_connected_) {
            self->on_connected_(self->server_);
        }
        self->write_next();
    });
}

bool Client_connection::register_for_data_only()
{
    // The connect leaves the socket registered for writability too, and every later wait for data then reports it
    // writable as well, which wakes the I/O thread once per call for nothing. Registered anew, it is watched for
    // data and a close alone, until a write has to wait.
    std::error_code error;
    const int descriptor = socket_.release(error);
    if (error) {
        return false;
    }
    socket_.assign(asio::ip::tcp::v4(), descriptor, error);
    if (error) {
        ::close(descriptor);
        return false;
    }
    return true;
}

void Client_connection::write_next()
{
    auto self = shared_from_this();
    // Under the lock that every other start of an operation on the socket holds, on any thread.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::closed) {
        return;
    }
    writer_.write_front(socket_, [self](const std::error_code& error, bool more) {
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close("connection lost while sending");
            return;
        }
        if (more) {
            self->write_next();
        }
    });
}

void Client_connection::watch()
{
    if (state_ == State::closed || watching_) {
        return;
    }
    watching_ = true;
    auto self = shared_from_this();
    socket_.async_wait(asio::socket_base::wait_read, [self](const std::error_code& error) {
        if (self->closed_) {
            return;
        }
        if (error) {
            self->close("connection lost");
            return;
        }
        self->on_readable();
    });
}

void Client_connection::on_readable()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watching_ = false;
        if (state_ == State::closed) {
            return;
        }
        if (reader_ == Reader::caller) {
            // Not armed again now: a wait armed while the socket is readable ends at once, again and again
            // until the caller has read. The caller arms it as it leaves.
            return;
        }
        reader_ = Reader::io;
    }
    const Read_outcome outcome = read_available(socket_.native_handle());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader_ = Reader::none;
        if (outcome == Read_outcome::drained) {
            watch();
            return;
        }
    }
    if (outcome != Read_outcome::closed) {
        close(reason_of(outcome));
    }
}

void Client_connection::read_answer(const Pending_call& call, std::uint16_t session, Clock::time_point until)
{
    Clock::time_point stop;
    int descriptor = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With other calls on their way the I/O thread reads: a caller would end theirs before it could go on.
        if (state_ != State::connected || reader_ != Reader::none || pending_.size() != 1U) {
            return;
        }
        const auto found = pending_.find(session);
        if (found == pending_.end() || found->second.call.get() != &call) {
            return;
        }
        stop = std::min(until, found->second.deadline);
        reader_ = Reader::caller;
        descriptor = socket_.native_handle();
    }
    Read_outcome outcome = Read_outcome::drained;
    while (outcome == Read_outcome::drained && !call.done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(stop - Clock::now()).count();
        if (left <= 0) {
            break;  // the timer ends the call
        }
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR) {
            outcome = Read_outcome::lost;
        } else if (ready > 0) {
            outcome = read_available(descriptor);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader_ = Reader::none;
        if (close_left_to_reader_) {
            std::error_code ignored;
            socket_.close(ignored);
            in_.release();
            close_left_to_reader_ = false;
            return;
        }
        if (outcome == Read_outcome::drained) {
            // Armed again while the socket holds something that came meanwhile, the wait ends at once: the
            // I/O thread reads it.
            watch();
        }
    }
    if (outcome == Read_outcome::lost || outcome == Read_outcome::untrustworthy) {
        close_later(reason_of(outcome));
    }
}

Client_connection::Read_outcome Client_connection::read_available(int descriptor)
{
    for (;;) {
        const asio::mutable_buffer room = in_.prepare();
        const ssize_t size = ::recv(descriptor, room.data(), room.size(), MSG_DONTWAIT);
        if (size == 0) {
            return Read_outcome::lost;
        }
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read_outcome::drained : Read_outcome::lost;
        }
        in_.commit(static_cast<std::size_t>(size));
        Header header;
        Message_buffer::Front front = Message_buffer::Front::incomplete;
        while ((front = in_.front(settings_.max_message_size, header)) == Message_buffer::Front::complete) {
            handle_answer(header, in_.payload());
            in_.pop(header);
            if (closed_) {
                return Read_outcome::closed;
            }
        }
        if (front == Message_buffer::Front::untrustworthy) {
            return Read_outcome::untrustworthy;
        }
        if (static_cast<std::size_t>(size) < room.size()) {
            // A short read took all there was; what comes later makes the socket readable again.
            return Read_outcome::drained;
        }
    }
}

const char* Client_connection::reason_of(Read_outcome outcome) noexcept
{
    return outcome == Read_outcome::untrustworthy ? "untrustworthy header from the server" : "connection lost";
}

void Client_connection::handle_answer(const Header& header, const std::uint8_t* payload)
{
    const bool answer =
        header.message_type == message_type::response || header.message_type == message_type::error;
    std::shared_ptr<Pending_call> call;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = pending_.find(header.session_id);
        const bool ours = answer && header.protocol_version == protocol_version && header.client_id == client_id_;
        if (ours && found != pending_.end() && found->second.method_key == method_key(header)) {
            call = found->second.call;
            pending_.erase(found);
            last_used_ = Clock::now();
            if (pending_.empty()) {
                arm_timer(last_used_ + settings_.client_idle_timeout);
            }
        }
    }
    if (!call) {
        // Late answers of timed-out calls land here too.
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "dropped an answer that matches no pending call, session"
            << static_cast<std::uint32_t>(header.session_id);
        return;
    }
    call->complete(binding_code_for(header.message_type, header.return_code),
                   std::make_shared<std::vector<std::uint8_t>>(payload, payload + header.payload_size()));
}

void Client_connection::close_later(const char* reason)
{
    auto self = shared_from_this();
    asio::post(io_, [self, reason] { self->close(reason); });
}

void Client_connection::close(const char* reason)
{
    Closing closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!begin_close(closing)) {
            return;
        }
    }
    finish_close(closing, reason);
}

bool Client_connection::begin_close(Closing& closing)
{
    if (state_ == State::closed) {
        return false;
    }
    closing.was_used = state_ != State::idle;
    closing.was_connected = state_ == State::connected;
    state_ = State::closed;
    closed_ = true;
    closing.ended.swap(pending_);
    ++timer_generation_;
    timer_.cancel();
    // No caller writes to the descriptor from here on.
    writer_.detach();
    if (reader_ == Reader::caller) {
        // Wakes the caller's wait on the socket; the descriptor stays its own until it leaves.
        ::shutdown(socket_.native_handle(), SHUT_RDWR);
        close_left_to_reader_ = true;
        closing.socket_left_to_reader = true;
    }
    return true;
}

void Client_connection::finish_close(Closing& closing, const char* reason)
{
    if (!closing.socket_left_to_reader) {
        std::error_code ignored;
        socket_.close(ignored);
        in_.release();
    }
    if (closing.was_used && reason != nullptr) {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "connection to" << server_.address().to_string() << static_cast<std::uint32_t>(server_.port())
            << "closed:" << reason;
    }
    if (on_lost_) {
        // A server may close a connection that carries no call; only a failed one marks it unreachable.
        on_lost_(shared_from_this(), !closing.ended.empty() || !closing.was_connected);
    }
    for (auto& entry : closing.ended) {
        entry.second.call->complete(binding_code::not_available, nullptr);
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
