#include "test/platform_com/sd_server_peer.hpp"

#include <utility>

namespace flashtally {
namespace test {

using tov::com::someip::Sd_message;
using tov::com::someip::Sd_service_entry;

namespace {

std::uint16_t next_session(std::uint16_t& counter)
{
    const std::uint16_t session = counter;
    counter = counter == 0xFFFF ? 1 : static_cast<std::uint16_t>(counter + 1U);
    return session;
}

bool asks_for(const Sd_service_entry& entry, const Sd_server_script& script)
{
    return entry.type == tov::com::someip::sd_entry_type::find_service && entry.service_id == script.service_id &&
           (entry.instance_id == script.instance || entry.instance_id == tov::com::someip::any_instance) &&
           (entry.major_version == 1 || entry.major_version == tov::com::someip::any_major_version);
}

}  // namespace

Sd_server_peer::Sd_server_peer(std::uint16_t sd_port, Sd_server_script script)
    : script_(std::move(script)), socket_(sd_port, script_.address.c_str()), group_(sd_port, script_.address.c_str())
{
    thread_ = std::thread([this] { run(); });
}

Sd_server_peer::~Sd_server_peer()
{
    stopping_ = true;
    thread_.join();
}

void Sd_server_peer::stop_offer()
{
    offering_ = false;
    offer(true, nullptr, 0);
}

void Sd_server_peer::offer(bool to_group, const sockaddr_in* finder, std::uint32_t ttl)
{
    std::lock_guard<std::mutex> lock(send_mutex_);
    Sd_message message;
    // The reboot flag stays set: this peer never wraps its counters in a test.
    message.reboot = true;
    message.session_id = next_session(to_group ? multicast_session_ : unicast_session_);
    message.entries = {offer_entry(script_.service_id, script_.instance, ttl, script_.address.c_str(), script_.tcp_port)};
    if (to_group) {
        socket_.multicast(message);
    } else {
        socket_.unicast(message, *finder);
    }
    ++offers_sent_;
}

void Sd_server_peer::run()
{
    using Clock = std::chrono::steady_clock;
    offer(true, nullptr, script_.ttl);
    Clock::time_point next_offer = Clock::now() + script_.cycle;
    while (!stopping_) {
        const bool cyclic = script_.cycle.count() > 0 && offering_;
        const auto now = Clock::now();
        if (cyclic && now >= next_offer) {
            offer(true, nullptr, script_.ttl);
            next_offer += script_.cycle;
            continue;
        }
        // Wakes at least every 50 ms, so that the destructor never waits long.
        auto wait = std::chrono::milliseconds(50);
        if (cyclic) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(next_offer - now));
        }
        Sd_message message;
        sockaddr_in sender{};
        if (!group_.receive(message, sender, wait) || !offering_ || !script_.answers_finds) {
            continue;
        }
        for (const Sd_service_entry& entry : message.entries) {
            if (asks_for(entry, script_)) {
                offer(!message.unicast, &sender, script_.ttl);
                ++finds_answered_;
                break;
            }
        }
    }
}

}  // namespace test
}  // namespace flashtally
