#include "stats_client/io_stats_extraction.hpp"

#include "platform/log/logging.hpp"
#include "stats_client/find_policy.hpp"
#include "stats_client/service_finder_factory.hpp"

#include <cstdint>
#include <future>
#include <utility>

namespace flashtally {

Io_stats_extraction::Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag)
    : instance_id(pm_instance_id), stop_flag(stop_flag)
{
}

Io_stats_extraction::~Io_stats_extraction()
{
    // A call under way still reaches this object when its reply comes; the runtime ends every call.
    std::unique_lock<std::mutex> lock(proxy_mutex);
    calls_done.wait(lock, [this] { return !calling; });
}

void Io_stats_extraction::init_proxy()
{
    using zel::persistency::proxy::statisticsProxy;
    auto find_policy = std::make_unique<Find_policy<statisticsProxy>>();
    auto retry_policy = Service_finder_factory<statisticsProxy>().create(stop_flag);

    std::unique_ptr<statisticsProxy> found = find_policy->find(instance_id);
    while (!found) {
        if (!retry_policy->retry()) {
            ara::log::LogDebug() << "Find proxy operation interrupted";
            break;
        }
        found = find_policy->find(instance_id);
    }
    proxy = std::move(found);
}

std::map<std::string, zel::persistency::KVS_io_stat> Io_stats_extraction::get_KVS_statistics() const
{
    auto call = std::make_shared<Call>();
    bool send_now = false;
    {
        std::lock_guard<std::mutex> lock(proxy_mutex);
        // Only an interrupted search leaves no proxy: the service was never reached and the process is stopping.
        // No statistics then, rather than a failure, so that a stop during the search ends in order.
        if (!proxy) {
            ara::log::LogDebug() << "No statistics: the search for the statistics service was interrupted";
            return {};
        }
        call->number = ++calls_asked;
        if (calling) {
            waiting.push_back(call);
        } else {
            calling = true;
            send_now = true;
        }
    }
    if (send_now) {
        send(call);
    }
    {
        std::unique_lock<std::mutex> lock(proxy_mutex);
        call->end.wait(lock, [&call] { return call->ended; });
    }

    std::unique_lock<std::mutex> log_lock(log_mutex);
    log_turn.wait(log_lock, [this, &call] { return next_to_log == call->number; });
    // The next caller's turn comes however this one ends.
    struct Turn_over {
        const Io_stats_extraction& client;
        ~Turn_over()
        {
            ++client.next_to_log;
            client.log_turn.notify_all();
        }
    } turn_over{*this};
    if (call->failure) {
        std::rethrow_exception(call->failure);
    }
    std::map<std::string, zel::persistency::KVS_io_stat> stats = call->result.get().kvs_stats;
    for (const auto& entry : stats) {
        const zel::persistency::KVS_io_stat& stat = entry.second;
        ara::log::LogDebug() << "Received kvs stats for" << stat.app_name << "session_read:" << stat.session_read
                             << "session_write:" << stat.session_write << "session_setvalue:"
                             << stat.session_setvalue << "total_read:" << stat.total_read
                             << "total_write:" << stat.total_write << "total_setvalue:" << stat.total_setvalue;
    }
    return stats;
}

std::size_t Io_stats_extraction::waiting_calls() const
{
    std::lock_guard<std::mutex> lock(proxy_mutex);
    return waiting.size();
}

void Io_stats_extraction::send(std::shared_ptr<Call> call) const
{
    while (call) {
        zel::com::Future<Output> result;
        try {
            result = proxy->get_KVS_statistics();
            if (!result.valid()) {
                throw std::future_error(std::future_errc::no_state);
            }
        } catch (...) {
            end(*call, {}, std::current_exception());
            call->end.notify_one();
            call = next_call();
            continue;
        }
        // Runs on the thread that completes the call, or here if the reply is already there. The next call goes
        // out before the caller of this one is woken.
        result.then([this, call](zel::com::Future<Output>& ready) {
            end(*call, std::move(ready), nullptr);
            send(next_call());
            call->end.notify_one();
        });
        return;
    }
}

void Io_stats_extraction::end(Call& call, zel::com::Future<Output> result, std::exception_ptr failure) const
{
    std::lock_guard<std::mutex> lock(proxy_mutex);
    call.result = std::move(result);
    call.failure = std::move(failure);
    call.ended = true;
}

std::shared_ptr<Io_stats_extraction::Call> Io_stats_extraction::next_call() const
{
    std::lock_guard<std::mutex> lock(proxy_mutex);
    if (waiting.empty()) {
        calling = false;
        calls_done.notify_all();
        return nullptr;
    }
    std::shared_ptr<Call> next = std::move(waiting.front());
    waiting.pop_front();
    return next;
}

}  // namespace flashtally
