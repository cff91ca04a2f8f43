#pragma once

#include "platform/log/log_capture.hpp"
#include "reporting/time_wrapper_if.hpp"
#include "stats_client/io_stats_provider_if.hpp"
#include "supervision/persistent_storage_if.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace flashtally {
namespace test {

using Io_stats = std::map<std::string, zel::persistency::KVS_io_stat>;

class Mock_io_stats_provider : public Io_stats_provider_if {
public:
    MOCK_METHOD(Io_stats, get_KVS_statistics, (), (const, override));
};

inline zel::persistency::KVS_io_stat make_stat(const std::string& name, std::uint64_t soft, std::uint64_t hard)
{
    zel::persistency::KVS_io_stat stat;
    stat.app_name = name;
    stat.session_read = 1;
    stat.session_write = 2;
    stat.session_setvalue = 3;
    stat.total_read = 4;
    stat.total_write = 5;
    stat.total_setvalue = 6;
    stat.soft_limit = soft;
    stat.hard_limit = hard;
    return stat;
}

// The texts of the messages at the level on the default context.
inline std::vector<std::string> log_texts(const ara::log::Log_capture& capture, ara::log::LogLevel level)
{
    std::vector<std::string> selected;
    for (const ara::log::Log_record& record : capture.records(ara::log::default_context_id())) {
        if (record.level == level) {
            selected.push_back(record.text());
        }
    }
    return selected;
}

// What the fake storage holds and how it was used; shared with the test because
// the supervision owns the storage object.
struct Storage_state {
    std::mutex mutex;
    std::map<std::string, diagnostics::Persistent_storage_if::Entry> entries;
    std::map<std::string, int> reads;
    std::map<std::string, int> writes;
    int syncs{0};
    // Every call in the order it was made: "read app", "create app", "update app", "sync", "retry sync".
    std::vector<std::string> calls;
    // Keys whose create the storage refuses, as the real one does beyond its limits.
    std::set<std::string> refused;
    // Keys of entries that are there but cannot be read: read finds none, create is refused.
    std::set<std::string> unreadable;
    // While set, syncs fail: the writes stay in memory only.
    bool sync_fails{false};
    // Keys written and not synced yet.
    std::set<std::string> unsynced;
    // Runs at the start of every read, outside the lock; may block or throw.
    std::function<void(const std::string&)> on_read;

    int total_reads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        int total = 0;
        for (const auto& entry : reads) {
            total += entry.second;
        }
        return total;
    }
};

// An in-memory budget storage with the create and update rules of the real one.
class Fake_storage : public diagnostics::Persistent_storage_if {
public:
    explicit Fake_storage(std::shared_ptr<Storage_state> state) : state_(std::move(state)) {}

    boost::optional<Entry> read(const std::string& key) const override
    {
        if (state_->on_read) {
            state_->on_read(key);
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back("read " + key);
        ++state_->reads[key];
        const auto found = state_->entries.find(key);
        if (found == state_->entries.end()) {
            return boost::none;
        }
        return found->second;
    }

    void create(const std::string& key, const Entry& entry) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back("create " + key);
        if (state_->entries.count(key) == 0 && state_->refused.count(key) == 0 && state_->unreadable.count(key) == 0) {
            state_->entries[key] = entry;
            ++state_->writes[key];
            state_->unsynced.insert(key);
        }
    }

    void update(const std::string& key, const Entry& entry) override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back("update " + key);
        if (state_->entries.count(key) != 0) {
            state_->entries[key] = entry;
            ++state_->writes[key];
            state_->unsynced.insert(key);
        }
    }

    void sync_to_storage() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back("sync");
        ++state_->syncs;
        if (!state_->sync_fails) {
            state_->unsynced.clear();
        }
    }

    Booking_state booking_state(const std::string& key) const override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->unreadable.count(key) != 0) {
            return Booking_state::unreadable;
        }
        return state_->entries.count(key) != 0 && state_->unsynced.count(key) == 0 ? Booking_state::booked
                                                                                   : Booking_state::not_durable;
    }

    void retry_sync() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->unsynced.empty()) {
            return;
        }
        state_->calls.push_back("retry sync");
        if (!state_->sync_fails) {
            state_->unsynced.clear();
        }
    }

private:
    std::shared_ptr<Storage_state> state_;
};

class Fake_time : public diagnostics::Time_wrapper_if {
public:
    Fake_time(std::time_t now, int& reads, bool& destroyed) : now_(now), reads_(reads), destroyed_(destroyed) {}
    ~Fake_time() override { destroyed_ = true; }

    std::time_t get_current_time() const override
    {
        ++reads_;
        return now_;
    }

    std::chrono::seconds sleep(std::chrono::seconds) const override { return std::chrono::seconds(0); }

private:
    std::time_t now_;
    int& reads_;
    bool& destroyed_;
};

// A clock that reads what the test sets.
class Settable_time : public diagnostics::Time_wrapper_if {
public:
    explicit Settable_time(std::shared_ptr<std::atomic<std::time_t>> now) : now_(std::move(now)) {}

    std::time_t get_current_time() const override { return now_->load(); }
    std::chrono::seconds sleep(std::chrono::seconds) const override { return std::chrono::seconds(0); }

private:
    std::shared_ptr<std::atomic<std::time_t>> now_;
};

}  // namespace test
}  // namespace flashtally
