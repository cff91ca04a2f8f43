#include "stats_client/io_stats_extraction.hpp"

#include "platform/log/logging.hpp"
#include "stats_client/find_policy.hpp"
#include "stats_client/service_finder_factory.hpp"

#include <cstdint>
#include <future>
#include <stdexcept>
#include <utility>

namespace flashtally {

// Holds the caller's turn for one whole call. At a stop the turn goes only to the lifecycle thread; others leave.
class Io_stats_extraction::Call_turn {
public:
    explicit Call_turn(const Io_stats_extraction& client) : client(client)
    {
        std::unique_lock<std::mutex> lock(client.turn_mutex);
        const auto sent_away = [&client] {
            return client.stop_flag.load() && std::this_thread::get_id() != client.lifecycle_thread;
        };
        client.turn_free.wait(lock, [&] { return !client.call_running || sent_away(); });
        if (sent_away()) {
            // Each waiter is woken alone; one that leaves wakes the next, which may be sent away as well.
            lock.unlock();
            client.turn_free.notify_one();
            throw std::runtime_error("statistics call not made: the daemon is stopping");
        }
        client.call_running = true;
        if (client.stop_flag.load()) {
            // The final call goes first: whoever still waits leaves now, not after it.
            lock.unlock();
            client.turn_free.notify_all();
        }
    }
    ~Call_turn()
    {
        {
            std::lock_guard<std::mutex> lock(client.turn_mutex);
            client.call_running = false;
        }
        // One waiter takes the turn; waking all of them would send the others back to sleep at once.
        client.turn_free.notify_one();
    }
    Call_turn(const Call_turn&) = delete;
    Call_turn& operator=(const Call_turn&) = delete;

private:
    const Io_stats_extraction& client;
};

Io_stats_extraction::Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag)
    : instance_id(pm_instance_id), stop_flag(stop_flag), lifecycle_thread(std::this_thread::get_id())
{
}

Io_stats_extraction::Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag,
                                         std::shared_ptr<Search_watch_if> search_watch)
    : Io_stats_extraction(pm_instance_id, stop_flag)
{
    this->search_watch = std::move(search_watch);
}

Io_stats_extraction::~Io_stats_extraction() = default;

void Io_stats_extraction::init_proxy()
{
    using zel::persistency::proxy::statisticsProxy;
    auto find_policy = std::make_unique<Find_policy<statisticsProxy>>();
    auto retry_policy = Service_finder_factory<statisticsProxy>().create(stop_flag);

    std::unique_ptr<statisticsProxy> found = find_policy->find(instance_id);
    while (!found) {
        if (search_watch) {
            search_watch->still_missing();
        }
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
    const Call_turn turn(*this);
    std::lock_guard<std::mutex> lock(proxy_mutex);
    // Only an interrupted search leaves no proxy: the service was never reached and the process is stopping.
    // No statistics then, rather than a failure, so that a stop during the search ends in order.
    if (!proxy) {
        ara::log::LogDebug() << "No statistics: the search for the statistics service was interrupted";
        return {};
    }
    auto future = proxy->get_KVS_statistics();
    if (!future.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    future.wait();
    std::map<std::string, zel::persistency::KVS_io_stat> stats = future.get().kvs_stats;
    for (const auto& entry : stats) {
        const zel::persistency::KVS_io_stat& stat = entry.second;
        ara::log::LogDebug() << "Received kvs stats for" << stat.app_name << "session_read:" << stat.session_read
                             << "session_write:" << stat.session_write << "session_setvalue:"
                             << stat.session_setvalue << "total_read:" << stat.total_read
                             << "total_write:" << stat.total_write << "total_setvalue:" << stat.total_setvalue;
    }
    return stats;
}

}  // namespace flashtally
