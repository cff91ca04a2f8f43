#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/sd_message.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

namespace tov {
namespace com {
namespace someip {

using Instance_key = std::pair<std::uint16_t, std::uint16_t>;  // service id, instance id

// SOME/IP-SD for one process. Offers, finds and StopOffers go to the multicast group,
// which every process of the host receives; answers to a find go by unicast to the
// finder. Every message leaves from this process's own unicast socket, so a peer is
// told apart by the datagram's source address and port alone, and its session counters
// and reboot flag are tracked per source.
//
// The table of remote offers is bounded per source address, per service and in all, and
// holds an offer no longer than max_remote_ttl_seconds; an offer of an instance that this
// process has looked up always gets in, in the place of one that nobody asked for. An offer
// held shorter than it announced is renewed by a FindService before it runs out, so a server
// that offers seldom or once ("until the next reboot") and answers finds stays known. A live
// offer (not run out, not withdrawn, its endpoint not failed) is not taken over by an offer of
// the same instance from another address.
//
// The cyclic offers of all offered instances leave together, in one message per cycle.
//
// The socket work runs on the I/O thread; lookups and reports come from any thread.
class Service_discovery {
public:
    // Opens and binds the sockets; throws std::runtime_error naming what failed.
    Service_discovery(asio::io_context& io, const runtime::Someip_settings& settings);

    Service_discovery(const Service_discovery&) = delete;
    Service_discovery& operator=(const Service_discovery&) = delete;

    // I/O thread.
    void start();
    void offer(Instance_key key, std::uint8_t major_version, std::uint32_t minor_version,
               const asio::ip::tcp::endpoint& endpoint);
    void stop_offer(Instance_key key);
    // StopOffer for whatever is still offered, then closes the sockets.
    void shutdown();

    // Any thread. The TCP endpoint of a live offer with the major version; false when none
    // is known now (and, if asked, not reported unreachable since). A miss starts a search
    // (FindService) unless one is running or started less than a second ago. The first lookup
    // of an instance, if asked, waits up to find_answer_wait for the answer to its search
    // (never on the I/O thread).
    bool lookup(Instance_key key, std::uint8_t major_version, asio::ip::tcp::endpoint& endpoint,
                bool reachable_only = false, bool first_waits_for_answer = false);
    // Offered now and not reported unreachable since the last offer. A miss starts a search as
    // lookup's does, so a handle whose instance went away finds it again once it answers.
    bool available(Instance_key key, std::uint8_t major_version);
    // A connection to the endpoint failed: its offers stay unavailable until offered again, and another
    // address may take them over until a connection to the endpoint succeeds or it is offered elsewhere.
    void report_unreachable(const asio::ip::tcp::endpoint& endpoint);
    void report_reachable(const asio::ip::tcp::endpoint& endpoint);

    asio::ip::udp::endpoint unicast_endpoint() const { return unicast_endpoint_; }

private:
    using Clock = std::chrono::steady_clock;

    struct Remote_offer {
        asio::ip::tcp::endpoint endpoint;
        std::uint8_t major_version{0};
        std::uint32_t minor_version{0};
        asio::ip::udp::endpoint peer;
        Clock::time_point expiry;
        // Held shorter than announced: a FindService then asks for it again.
        Clock::time_point renew_at{Clock::time_point::max()};
        bool reachable{true};
        // A connection to the endpoint failed and none has succeeded since: a re-offer of the same endpoint
        // makes it available again, but does not keep another address from taking the instance over.
        bool connect_failed{false};
    };

    struct Local_offer {
        std::uint8_t major_version{0};
        std::uint32_t minor_version{0};
        asio::ip::tcp::endpoint endpoint;
        std::unique_ptr<asio::steady_timer> timer;
        std::uint32_t sent{0};
        // Past its repetitions: offered with the others on the one cyclic timer.
        bool cyclic{false};
    };

    struct Search {
        std::uint8_t major_version{0};
        std::unique_ptr<asio::steady_timer> timer;
        std::uint32_t sent{0};
    };

    struct Session_counter {
        std::uint16_t next{1};
        bool reboot{true};
        std::uint16_t take(bool& reboot_flag);
    };

    struct Session_seen {
        bool seen{false};
        bool reboot{false};
        std::uint16_t session{0};
    };

    struct Peer {
        Session_seen multicast;
        Session_seen unicast;
    };

    void receive_multicast();
    void receive_unicast();
    void handle_datagram(const std::uint8_t* data, std::size_t size, const asio::ip::udp::endpoint& sender,
                         bool via_multicast);
    bool rebooted(Session_seen& seen, const Sd_message& message);
    void forget_peer(const asio::ip::udp::endpoint& peer);
    Peer& peer_state(const asio::ip::udp::endpoint& peer);
    void handle_offer(const Sd_service_entry& entry, const asio::ip::udp::endpoint& peer);
    void withdraw_offer(Instance_key key, const asio::ip::udp::endpoint& peer);

    // Table bookkeeping; the caller holds mutex_.
    using Offer_table = std::map<Instance_key, Remote_offer>;
    bool admit(Instance_key key, const asio::ip::udp::endpoint& peer, Offer_table::iterator existing);
    bool evict_unwanted();
    void purge_expired();
    void count(const Instance_key& key, const asio::ip::udp::endpoint& peer, int change);
    Offer_table::iterator erase_offer(Offer_table::iterator offer);
    void want(Instance_key key);
    void handle_find(const Sd_service_entry& entry, const asio::ip::udp::endpoint& peer, bool unicast_allowed);

    void schedule_offer(Instance_key key, std::chrono::milliseconds delay);
    void schedule_cyclic_offers();
    // A search after a miss waits for the pause since the last one; a renewal goes at once.
    void start_search(Instance_key key, std::uint8_t major_version, bool renewal);
    void schedule_search(Instance_key key, std::chrono::milliseconds delay);
    // The caller holds mutex_. A live offer with the major version (expired ones are dropped).
    bool find_live(Instance_key key, std::uint8_t major_version, bool reachable_only,
                   asio::ip::tcp::endpoint& endpoint);
    void plan_renewal(Instance_key key, Remote_offer& offer, std::uint32_t announced_ttl, std::uint32_t held_ttl);
    void arm_renewal_timer();
    void renew_capped_offers();
    void report_over_quota(const asio::ip::address_v4& address, std::uint16_t service_id);
    Sd_service_entry offer_entry(Instance_key key, const Local_offer& offer, std::uint32_t ttl) const;
    void send_multicast(std::vector<Sd_service_entry> entries);
    // As few messages as the entries fit in.
    void send_multicast_offers(std::vector<Sd_service_entry> entries);
    void send_unicast(std::vector<Sd_service_entry> entries, const asio::ip::udp::endpoint& peer);
    void send(Sd_message message, const asio::ip::udp::endpoint& destination);

    asio::io_context& io_;
    const runtime::Someip_settings& settings_;
    asio::ip::address_v4 interface_;
    asio::ip::udp::endpoint group_endpoint_;
    asio::ip::udp::socket multicast_socket_;
    asio::ip::udp::socket unicast_socket_;
    asio::ip::udp::endpoint unicast_endpoint_;
    std::array<std::uint8_t, 65536> multicast_buffer_{};
    std::array<std::uint8_t, 65536> unicast_buffer_{};
    asio::ip::udp::endpoint multicast_sender_;
    asio::ip::udp::endpoint unicast_sender_;
    bool closed_{false};
    std::atomic<std::thread::id> io_thread_{};

    // I/O thread only.
    Session_counter multicast_session_;
    std::map<asio::ip::udp::endpoint, Session_counter> unicast_sessions_;
    std::map<asio::ip::udp::endpoint, Peer> peers_;
    std::map<Instance_key, Local_offer> local_offers_;
    std::map<Instance_key, Search> searches_;
    std::map<Instance_key, Clock::time_point> search_started_;
    asio::steady_timer cyclic_timer_;
    bool cyclic_armed_{false};
    asio::steady_timer renewal_timer_;
    Clock::time_point renewal_timer_at_{Clock::time_point::max()};
    std::minstd_rand random_;
    std::set<std::uint16_t> deployed_services_;

    // Shared with the callers' threads.
    std::mutex mutex_;
    Offer_table remote_offers_;
    std::map<asio::ip::address_v4, std::size_t> offers_per_address_;
    std::map<std::uint16_t, std::size_t> offers_per_service_;
    std::set<asio::ip::address_v4> over_quota_reported_;
    // Offers dropped from addresses beyond the ones named, since the last line that counted them.
    std::uint64_t over_quota_unnamed_{0};
    Clock::time_point over_quota_counted_at_{};
    Clock::time_point last_purge_{};
    // Capped offers by the time of their renewal.
    std::set<std::pair<Clock::time_point, Instance_key>> renewals_;
    // Lookups waiting for the answer to their first search.
    std::condition_variable offer_arrived_;
    // Instances this process has looked up, with the number of the latest lookup.
    std::map<Instance_key, std::uint64_t> wanted_;
    std::uint64_t lookups_{0};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
