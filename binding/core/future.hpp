#pragma once

#include "platform/com/semaphore.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zel {
namespace com {

template <typename T>
class Future;
template <typename T>
class Promise;

namespace future_detail {

// Shared by a promise, its future and every future chained from it with then().
struct State {
    std::mutex mutex;
    // Holds whatever must live as long as the result can still arrive (the proxy's pending call).
    std::function<void()> cleanup;
    // Run once by the thread that completes the promise; empty until then() registers one.
    std::function<void()> continuation;
    // Run once, with a pointer to the value, by the thread that takes the value; empty unless the value came with one.
    // Stored before the value, and never written once the value is there: the taker reads it without the mutex.
    std::function<void(const void*)> report;
    // Lets a thread that is about to wait read the value's source itself until the value is there or the time has
    // come (the proxy's call reading its own answer). Set before the future is handed out, read without the mutex.
    std::function<void(std::chrono::steady_clock::time_point)> fetch;
};

// The value or exception of one promise, and the wait for it: what std::promise and std::future share, without
// their std::call_once, whose completion costs a futex wake-up on every value even when nobody waits. The
// waiter, if any, sleeps on a semaphore that the completing thread posts only when someone waits.
template <typename T>
class Result {
public:
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    bool ready() const noexcept { return ready_.load(); }

    // Once, by the completing thread; the promise checks that.
    template <typename... Value>
    void set_value(Value&&... value)
    {
        value_.emplace(std::forward<Value>(value)...);
        publish();
    }
    void set_exception(std::exception_ptr exception)
    {
        exception_ = std::move(exception);
        publish();
    }

    void wait()
    {
        while (!announce_waiting()) {
            arrived_.wait();
        }
    }

    // True once ready, false when the deadline passed first.
    bool wait_until(std::chrono::steady_clock::time_point deadline)
    {
        while (!announce_waiting()) {
            if (!arrived_.wait_until(deadline)) {
                return ready();
            }
        }
        return true;
    }

    // After wait(): the value, or the exception rethrown.
    Stored take()
    {
        if (exception_) {
            std::rethrow_exception(exception_);
        }
        return std::move(*value_);
    }

private:
    // Both sides write their flag first and then read the other's (sequentially consistent): either the waiter sees
    // the value, or the completing thread sees the waiter and posts. A post that nobody took any more is harmless:
    // the next wait sees the value first.
    bool announce_waiting() noexcept
    {
        if (ready_.load()) {
            return true;
        }
        waiting_.store(true);
        return ready_.load();
    }
    void publish() noexcept
    {
        ready_.store(true);
        if (waiting_.exchange(false)) {
            arrived_.post();
        }
    }

    std::optional<Stored> value_;
    std::exception_ptr exception_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> waiting_{false};
    tov::com::Semaphore arrived_;
};

template <typename T, typename F>
void evaluate_ready_handler(Future<T>& future, Promise<void>& promise, F& f);

template <typename T>
class Promise_base {
public:
    Promise_base() : result_(std::make_shared<Result<T>>()), state_(std::make_shared<State>()) {}

    Promise_base(const Promise_base&) = delete;
    Promise_base& operator=(const Promise_base&) = delete;

    Promise_base(Promise_base&& other) noexcept
        : result_(std::move(other.result_)),
          state_(std::move(other.state_)),
          retrieved_(other.retrieved_),
          satisfied_(other.satisfied_)
    {
    }

    Promise_base& operator=(Promise_base&& other) noexcept
    {
        if (this != &other) {
            abandon();
            result_ = std::move(other.result_);
            state_ = std::move(other.state_);
            retrieved_ = other.retrieved_;
            satisfied_ = other.satisfied_;
        }
        return *this;
    }

    Future<T> get_future()
    {
        if (!state_) {
            throw std::future_error(std::future_errc::no_state);
        }
        if (retrieved_) {
            throw std::future_error(std::future_errc::future_already_retrieved);
        }
        retrieved_ = true;
        return Future<T>(result_, state_);
    }

    void set_exception(std::exception_ptr exception)
    {
        if (!exception) {
            // A null pointer would make get() return an unset value instead of throwing.
            throw std::invalid_argument("exception pointer is null");
        }
        complete([&exception](Result<T>& result) { result.set_exception(exception); });
    }

    // Set before the future leaves the thread that made it; futures chained with then() do not fetch.
    void set_fetch(std::function<void(std::chrono::steady_clock::time_point)> fetch)
    {
        if (!state_) {
            throw std::future_error(std::future_errc::no_state);
        }
        state_->fetch = std::move(fetch);
    }

    // Replaces the cleanup; then() hands it on to the futures chained from this promise.
    void set_cleanup(std::function<void()> cleanup)
    {
        if (!state_) {
            throw std::future_error(std::future_errc::no_state);
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->cleanup = std::move(cleanup);
    }

protected:
    // A promise dropped before completion still runs its continuation, with a broken_promise error, so that a
    // chain waiting on it ends instead of keeping its state alive forever.
    ~Promise_base() { abandon(); }

    template <typename Store>
    void complete(Store&& store)
    {
        if (!state_) {
            throw std::future_error(std::future_errc::no_state);
        }
        // The state is held locally: the continuation may destroy this promise.
        const std::shared_ptr<State> state = state_;
        std::function<void()> continuation;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (satisfied_) {
                // Checked before storing anything: a report stored here would replace the one of the first value.
                throw std::future_error(std::future_errc::promise_already_satisfied);
            }
            if constexpr (std::is_invocable_v<Store&, Result<T>&>) {
                store(*result_);
            } else {
                store(*result_, state->report);
            }
            satisfied_ = true;
            // Moved, not copied: the continuation holds a future of this state and would otherwise keep it alive.
            continuation = std::move(state->continuation);
            state->continuation = nullptr;
        }
        if (continuation) {
            continuation();
        }
    }

private:
    void abandon() noexcept
    {
        if (!state_ || satisfied_) {
            return;
        }
        try {
            complete([](Result<T>& result) {
                result.set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
            });
        } catch (...) {
            // Nothing can be reported from a destructor; the future already holds the broken promise.
        }
    }

    std::shared_ptr<Result<T>> result_;
    std::shared_ptr<State> state_;
    bool retrieved_{false};
    bool satisfied_{false};
};

}  // namespace future_detail

// A std::future with a continuation: then(f) runs f once the value is there, on the thread that supplies it.
template <typename T>
class Future {
public:
    Future() = default;
    Future(Future&&) noexcept = default;
    Future& operator=(Future&&) noexcept = default;
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    bool valid() const noexcept { return result_ != nullptr && state_ != nullptr; }

    bool is_ready() const
    {
        check_valid();
        return result_->ready();
    }

    // The value, or the stored exception rethrown; waits without a time limit. The future is used up. A report that
    // came with the value runs here first.
    T get()
    {
        check_valid();
        // Used up, as a std::future is by get(), also when it throws.
        const std::shared_ptr<future_detail::Result<T>> result = std::move(result_);
        fetch_until(*result, std::chrono::steady_clock::time_point::max());
        result->wait();
        if constexpr (std::is_void_v<T>) {
            result->take();
        } else {
            T value = result->take();
            // No lock: the report was stored before the value, whose arrival orders it before this read, and the
            // completing thread, which may still hold the lock, need not be waited for.
            std::function<void(const void*)> report = std::move(state_->report);
            state_->report = nullptr;
            if (report) {
                report(&value);
            }
            return value;
        }
    }

    void wait() const
    {
        check_valid();
        fetch_until(*result_, std::chrono::steady_clock::time_point::max());
        result_->wait();
    }

    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const
    {
        check_valid();
        if (result_->ready()) {
            return std::future_status::ready;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
        fetch_until(*result_, deadline);
        return result_->wait_until(deadline) ? std::future_status::ready : std::future_status::timeout;
    }

    // Registers f (called with this future) to run once the value is there: at once on this thread if it is
    // already there, otherwise on the thread that completes the promise, outside the lock. This future is
    // handed to f and becomes invalid here. The returned future is ready when f has run and holds f's exception.
    template <typename F>
    Future<void> then(F&& f);

private:
    template <typename>
    friend class Future;
    template <typename>
    friend class future_detail::Promise_base;

    Future(std::shared_ptr<future_detail::Result<T>> result, std::shared_ptr<future_detail::State> state)
        : result_(std::move(result)), state_(std::move(state))
    {
    }

    void check_valid() const
    {
        if (!valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
    }

    void fetch_until(const future_detail::Result<T>& result, std::chrono::steady_clock::time_point until) const
    {
        if (state_->fetch && !result.ready()) {
            state_->fetch(until);
        }
    }

    std::shared_ptr<future_detail::Result<T>> result_;
    std::shared_ptr<future_detail::State> state_;
};

template <typename T>
class Promise : public future_detail::Promise_base<T> {
public:
    void set_value(const T& value)
    {
        this->complete([&value](future_detail::Result<T>& result) { result.set_value(value); });
    }

    void set_value(T&& value)
    {
        this->complete([&value](future_detail::Result<T>& result) { result.set_value(std::move(value)); });
    }

    // Sets the value with a report about it (an incident to write), which runs on the thread that takes the value,
    // just before get() returns it: work that the completing thread need not do before the waiting one can go on.
    // The report must not throw.
    void set_value(T&& value, std::function<void(const T&)> report)
    {
        this->complete([&value, &report](future_detail::Result<T>& result, std::function<void(const void*)>& stored) {
            stored = [report = std::move(report)](const void* taken) { report(*static_cast<const T*>(taken)); };
            result.set_value(std::move(value));
        });
    }
};

template <>
class Promise<void> : public future_detail::Promise_base<void> {
public:
    void set_value()
    {
        this->complete([](future_detail::Result<void>& result) { result.set_value(true); });
    }
};

namespace future_detail {

// Runs f with the ready future and completes the promise of then(), with f's exception if it threw.
template <typename T, typename F>
void evaluate_ready_handler(Future<T>& future, Promise<void>& promise, F& f)
{
    try {
        if constexpr (std::is_invocable_v<F&, Future<T>&>) {
            f(future);
        } else {
            f(std::move(future));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
        return;
    }
    promise.set_value();
}

template <typename T, typename F>
struct Continuation {
    Future<T> future;
    Promise<void> promise;
    F f;

    void operator()() { evaluate_ready_handler(future, promise, f); }
};

}  // namespace future_detail

template <typename T>
template <typename F>
Future<void> Future<T>::then(F&& f)
{
    check_valid();
    using Continuation = future_detail::Continuation<T, std::decay_t<F>>;
    const std::shared_ptr<future_detail::State> state = state_;
    std::unique_lock<std::mutex> lock(state->mutex);
    Promise<void> result_promise;
    Future<void> result = result_promise.get_future();
    result.state_->cleanup = state->cleanup;
    if (result_->ready()) {
        lock.unlock();
        Future<T> ready = std::move(*this);
        future_detail::evaluate_ready_handler(ready, result_promise, f);
        return result;
    }
    // std::function needs a copyable target; the continuation itself is move-only.
    auto continuation = std::make_shared<Continuation>(
        Continuation{std::move(*this), std::move(result_promise), std::forward<F>(f)});
    std::function<void()> replaced = std::exchange(state->continuation, [continuation] { (*continuation)(); });
    // A replaced continuation abandons its own promise when destroyed, which must not happen under this lock.
    lock.unlock();
    return result;
}

}  // namespace com
}  // namespace zel
