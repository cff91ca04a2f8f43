#include "platform/com/src/service_discovery.hpp"

#include "platform/com/src/runtime_logger.hpp"

#include <asio/ip/multicast.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tov {
namespace com {
namespace someip {
namespace {

// Bounds against floods of made-up sources and instances. One address (one machine, or all
// processes of this host on 127.0.0.1) offers a few instances of the few services deployed here;
// a vehicle has a few instances of one service.
constexpr std::size_t max_peers = 4096;
constexpr std::size_t max_remote_offers = 4096;
constexpr std::size_t max_offers_per_address = 64;
constexpr std::size_t max_offers_per_service = 256;
constexpr std::size_t max_wanted = 256;
constexpr std::chrono::seconds purge_interval{1};
// Addresses named in a quota warning; offers dropped from others are counted in a line at most this often.
constexpr std::size_t max_over_quota_named = 256;
constexpr std::chrono::seconds over_quota_count_interval{10};
// A search after a miss follows the previous one no sooner than this: misses come with every call while an
// instance is gone, its finds need not.
constexpr std::chrono::seconds search_pause{1};
// A capped offer is asked for again this long before it runs out (half its time when that is shorter), which
// leaves room for the find's repetitions and a server that delays its answer.
constexpr std::chrono::milliseconds renewal_lead{2000};
// Offers per cyclic message: 28 bytes each with their endpoint option, well within one Ethernet frame.
constexpr std::size_t max_offers_per_message = 32;

std::string endpoint_text(const asio::ip::udp::endpoint& endpoint)
{
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

asio::ip::address_v4 parse_address(const std::string& text, const char* what)
{
    std::error_code error;
    const auto address = asio::ip::make_address_v4(text, error);
    if (error) {
        throw std::runtime_error(std::string("SOME/IP: bad ") + what + " " + text);
    }
    return address;
}

}  // namespace

std::uint16_t Service_discovery::Session_counter::take(bool& reboot_flag)
{
    reboot_flag = reboot;
    const std::uint16_t id = next;
    if (next == 0xFFFF) {
        next = 1;
        reboot = false;
    } else {
        ++next;
    }
    return id;
}

Service_discovery::Service_discovery(asio::io_context& io, const runtime::Someip_settings& settings)
    : io_(io),
      settings_(settings),
      interface_(parse_address(settings.interface_address, "interface address")),
      group_endpoint_(parse_address(settings.sd_multicast_address, "SD multicast address"), settings.sd_port),
      multicast_socket_(io),
      unicast_socket_(io),
      cyclic_timer_(io),
      renewal_timer_(io),
      random_(static_cast<std::minstd_rand::result_type>(::getpid()) ^
              static_cast<std::minstd_rand::result_type>(Clock::now().time_since_epoch().count()))
{
    for (const auto& service : settings.services) {
        deployed_services_.insert(service.second.service_id);
    }
    const std::string where = " for SD on " + settings.interface_address + " port " + std::to_string(settings.sd_port);
    try {
        // Bound to the group, so each process gets its own copy of every multicast datagram.
        multicast_socket_.open(asio::ip::udp::v4());
        multicast_socket_.set_option(asio::ip::udp::socket::reuse_address(true));
        multicast_socket_.bind(group_endpoint_);
        multicast_socket_.set_option(asio::ip::multicast::join_group(group_endpoint_.address().to_v4(), interface_));
    } catch (const std::system_error& error) {
        throw std::runtime_error("SOME/IP: cannot open the multicast socket" + where + ": " + error.what());
    }
    try {
        unicast_socket_.open(asio::ip::udp::v4());
        std::error_code error;
        // The SD port when this address has it free; else an own port, so that processes
        // sharing one address still have sources of their own.
        unicast_socket_.bind(asio::ip::udp::endpoint(interface_, settings.sd_port), error);
        if (error) {
            unicast_socket_.bind(asio::ip::udp::endpoint(interface_, 0));
        }
        // Bound to the interface's own address, the socket's multicast leaves by that interface even without the
        // option, which only says so explicitly; user-mode emulators (qemu-user) refuse it as unknown.
        unicast_socket_.set_option(asio::ip::multicast::outbound_interface(interface_), error);
        if (error && (error != asio::error::no_protocol_option || interface_.is_unspecified())) {
            throw std::system_error(error, "set_option");
        }
        unicast_socket_.set_option(asio::ip::multicast::enable_loopback(true));
        unicast_socket_.set_option(asio::ip::multicast::hops(1));
        unicast_endpoint_ = unicast_socket_.local_endpoint();
    } catch (const std::system_error& error) {
        throw std::runtime_error("SOME/IP: cannot open the unicast socket" + where + ": " + error.what());
    }
}

void Service_discovery::start()
{
    io_thread_ = std::this_thread::get_id();
    receive_multicast();
    receive_unicast();
}

void Service_discovery::receive_multicast()
{
    multicast_socket_.async_receive_from(asio::buffer(multicast_buffer_), multicast_sender_,
                                         [this](const std::error_code& error, std::size_t size) {
                                             if (error == asio::error::operation_aborted || closed_) {
                                                 return;
                                             }
                                             if (!error) {
                                                 handle_datagram(multicast_buffer_.data(), size, multicast_sender_,
                                                                 true);
                                             }
                                             receive_multicast();
                                         });
}

void Service_discovery::receive_unicast()
{
    unicast_socket_.async_receive_from(asio::buffer(unicast_buffer_), unicast_sender_,
                                       [this](const std::error_code& error, std::size_t size) {
                                           if (error == asio::error::operation_aborted || closed_) {
                                               return;
                                           }
                                           if (!error) {
                                               handle_datagram(unicast_buffer_.data(), size, unicast_sender_, false);
                                           }
                                           receive_unicast();
                                       });
}

void Service_discovery::handle_datagram(const std::uint8_t* data, std::size_t size,
                                        const asio::ip::udp::endpoint& sender, bool via_multicast)
{
    Sd_message message;
    if (!decode_sd_message(data, size, message)) {
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "SD: dropped a malformed datagram from" << endpoint_text(sender);
        return;
    }
    // The source is the peer. An SD endpoint option names whatever its sender likes, so it
    // never stands for another peer's identity (StopOffer, reboot).
    Peer& state = peer_state(sender);
    if (rebooted(via_multicast ? state.multicast : state.unicast, message)) {
        ara::log::LogStream(ara::log::LogLevel::kInfo, runtime_logger())
            << "SD: peer restarted:" << endpoint_text(sender);
        forget_peer(sender);
    }
    for (const Sd_service_entry& entry : message.entries) {
        if (entry.type == sd_entry_type::offer_service) {
            handle_offer(entry, sender);
        } else {
            handle_find(entry, sender, message.unicast);
        }
    }
}

Service_discovery::Peer& Service_discovery::peer_state(const asio::ip::udp::endpoint& peer)
{
    if (peers_.size() >= max_peers && peers_.count(peer) == 0U) {
        // Bounded memory against floods of sources: the peers that hold no offer go first.
        std::set<asio::ip::udp::endpoint> offering;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& offer : remote_offers_) {
                offering.insert(offer.second.peer);
            }
        }
        for (auto it = peers_.begin(); it != peers_.end();) {
            it = offering.count(it->first) == 0U ? peers_.erase(it) : std::next(it);
        }
        if (peers_.size() >= max_peers) {
            peers_.clear();
        }
    }
    return peers_[peer];
}

bool Service_discovery::rebooted(Session_seen& seen, const Sd_message& message)
{
    const bool restart = seen.seen && ((!seen.reboot && message.reboot) ||
                                       (seen.reboot && message.reboot && message.session_id <= seen.session));
    seen.seen = true;
    seen.reboot = message.reboot;
    seen.session = message.session_id;
    return restart;
}

void Service_discovery::forget_peer(const asio::ip::udp::endpoint& peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = remote_offers_.begin(); it != remote_offers_.end();) {
        it = it->second.peer == peer ? erase_offer(it) : std::next(it);
    }
    unicast_sessions_.erase(peer);
}

void Service_discovery::count(const Instance_key& key, const asio::ip::udp::endpoint& peer, int change)
{
    const auto apply = [change](std::size_t& counter) {
        counter = change > 0 ? counter + 1U : (counter > 0U ? counter - 1U : 0U);
    };
    const asio::ip::address_v4 address = peer.address().to_v4();
    apply(offers_per_address_[address]);
    if (offers_per_address_[address] == 0U) {
        offers_per_address_.erase(address);
        over_quota_reported_.erase(address);
    }
    apply(offers_per_service_[key.first]);
    if (offers_per_service_[key.first] == 0U) {
        offers_per_service_.erase(key.first);
    }
}

Service_discovery::Offer_table::iterator Service_discovery::erase_offer(Offer_table::iterator offer)
{
    if (offer->second.renew_at != Clock::time_point::max()) {
        renewals_.erase({offer->second.renew_at, offer->first});
    }
    count(offer->first, offer->second.peer, -1);
    return remote_offers_.erase(offer);
}

void Service_discovery::purge_expired()
{
    const auto now = Clock::now();
    last_purge_ = now;
    for (auto it = remote_offers_.begin(); it != remote_offers_.end();) {
        it = it->second.expiry <= now ? erase_offer(it) : std::next(it);
    }
}

bool Service_discovery::evict_unwanted()
{
    auto victim = remote_offers_.end();
    for (auto it = remote_offers_.begin(); it != remote_offers_.end(); ++it) {
        const bool sooner = victim == remote_offers_.end() || it->second.expiry < victim->second.expiry;
        if (wanted_.count(it->first) == 0U && sooner) {
            victim = it;
        }
    }
    if (victim == remote_offers_.end()) {
        return false;
    }
    erase_offer(victim);
    return true;
}

bool Service_discovery::admit(Instance_key key, const asio::ip::udp::endpoint& peer, Offer_table::iterator existing)
{
    const asio::ip::address_v4 address = peer.address().to_v4();
    const bool same_address = existing != remote_offers_.end() && existing->second.peer.address() == peer.address();
    if (same_address) {
        return true;  // a renewal takes no new room
    }
    if (wanted_.count(key) != 0U) {
        // Someone here looks for it: it gets in whatever the quotas, in the place of an unwanted entry if need be.
        if (existing == remote_offers_.end() && remote_offers_.size() >= max_remote_offers) {
            purge_expired();
            if (remote_offers_.size() >= max_remote_offers && !evict_unwanted()) {
                return false;
            }
        }
        return true;
    }
    const auto quota_reached = [this, &address, &key] {
        const auto per_address = offers_per_address_.find(address);
        const auto per_service = offers_per_service_.find(key.first);
        return (per_address != offers_per_address_.end() && per_address->second >= max_offers_per_address) ||
               (per_service != offers_per_service_.end() && per_service->second >= max_offers_per_service);
    };
    // Expired offers count until purged; a flood makes that worth doing only now and then.
    if (quota_reached() && Clock::now() - last_purge_ >= purge_interval) {
        purge_expired();
    }
    if (quota_reached()) {
        report_over_quota(address, key.first);
        return false;
    }
    if (existing == remote_offers_.end() && remote_offers_.size() >= max_remote_offers) {
        purge_expired();
        return remote_offers_.size() < max_remote_offers;
    }
    return true;
}

void Service_discovery::report_over_quota(const asio::ip::address_v4& address, std::uint16_t service_id)
{
    if (over_quota_reported_.count(address) != 0U) {
        return;
    }
    if (over_quota_reported_.size() < max_over_quota_named) {
        over_quota_reported_.insert(address);
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "SD: offers dropped, quota reached by" << address.to_string() << "for service"
            << static_cast<std::uint32_t>(service_id);
        return;
    }
    // A flood from ever new sources: counted, not named, so that neither the set nor the log grows with it.
    ++over_quota_unnamed_;
    const auto now = Clock::now();
    if (now - over_quota_counted_at_ >= over_quota_count_interval) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "SD: offers dropped, quota reached by further addresses:" << over_quota_unnamed_ << "offers";
        over_quota_unnamed_ = 0;
        over_quota_counted_at_ = now;
    }
}

void Service_discovery::withdraw_offer(Instance_key key, const asio::ip::udp::endpoint& peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = remote_offers_.find(key);
    // Only the peer that made the offer withdraws it.
    if (found != remote_offers_.end() && found->second.peer == peer) {
        erase_offer(found);
    }
}

void Service_discovery::handle_offer(const Sd_service_entry& entry, const asio::ip::udp::endpoint& peer)
{
    const Instance_key key{entry.service_id, entry.instance_id};
    if (entry.ttl == 0) {
        withdraw_offer(key, peer);
        return;
    }
    if (!entry.has_endpoint || entry.endpoint.address == 0U || entry.endpoint.port == 0U ||
        entry.instance_id == any_instance) {
        return;
    }
    if (deployed_services_.count(entry.service_id) == 0U) {
        return;  // nobody here can use it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto existing = remote_offers_.find(key);
    const auto now = Clock::now();
    if (existing != remote_offers_.end() && existing->second.peer.address() != peer.address()) {
        // Any address can offer any instance: a live offer stays the instance's until it runs out, is withdrawn
        // by its own source or cannot be connected to, so that nobody else can cut this process off from it.
        if (existing->second.expiry > now && !existing->second.connect_failed) {
            return;
        }
        erase_offer(existing);
        existing = remote_offers_.end();
    }
    if (!admit(key, peer, existing)) {
        return;
    }
    existing = remote_offers_.find(key);  // admitting may have made room
    if (existing == remote_offers_.end()) {
        existing = remote_offers_.emplace(key, Remote_offer{}).first;
        count(key, peer, +1);
    }
    Remote_offer& offer = existing->second;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(entry.endpoint.address), entry.endpoint.port);
    if (offer.endpoint != endpoint) {
        offer.connect_failed = false;
    }
    offer.endpoint = endpoint;
    offer.major_version = entry.major_version;
    offer.minor_version = entry.minor_version;
    offer.peer = peer;
    const std::uint32_t held_ttl = std::min(entry.ttl, settings_.max_remote_ttl_seconds);
    offer.expiry = now + std::chrono::seconds(held_ttl);
    offer.reachable = true;
    plan_renewal(key, offer, entry.ttl, held_ttl);
    searches_.erase(key);
    offer_arrived_.notify_all();
}

void Service_discovery::plan_renewal(Instance_key key, Remote_offer& offer, std::uint32_t announced_ttl,
                                     std::uint32_t held_ttl)
{
    if (offer.renew_at != Clock::time_point::max()) {
        renewals_.erase({offer.renew_at, key});
        offer.renew_at = Clock::time_point::max();
    }
    if (announced_ttl <= held_ttl) {
        return;  // the server renews it within the time it announced
    }
    const std::chrono::milliseconds held{std::chrono::seconds(held_ttl)};
    offer.renew_at = offer.expiry - std::min(renewal_lead, held / 2);
    renewals_.emplace(offer.renew_at, key);
    arm_renewal_timer();
}

void Service_discovery::arm_renewal_timer()
{
    if (renewals_.empty() || renewals_.begin()->first >= renewal_timer_at_) {
        return;  // an earlier wake-up looks at it
    }
    renewal_timer_at_ = renewals_.begin()->first;
    renewal_timer_.expires_at(renewal_timer_at_);
    renewal_timer_.async_wait([this](const std::error_code& error) {
        if (error == asio::error::operation_aborted || closed_) {
            return;
        }
        renew_capped_offers();
    });
}

void Service_discovery::renew_capped_offers()
{
    std::vector<std::pair<Instance_key, std::uint8_t>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        renewal_timer_at_ = Clock::time_point::max();
        const auto now = Clock::now();
        while (!renewals_.empty() && renewals_.begin()->first <= now) {
            const Instance_key key = renewals_.begin()->second;
            renewals_.erase(renewals_.begin());
            const auto offer = remote_offers_.find(key);
            // Only what this process uses is worth a find; the rest runs out at its cap.
            if (offer != remote_offers_.end() && offer->second.expiry > now && wanted_.count(key) != 0U) {
                due.emplace_back(key, offer->second.major_version);
            }
        }
        arm_renewal_timer();
    }
    for (const auto& renewal : due) {
        start_search(renewal.first, renewal.second, true);
    }
}

void Service_discovery::handle_find(const Sd_service_entry& entry, const asio::ip::udp::endpoint& peer,
                                    bool unicast_allowed)
{
    std::vector<Sd_service_entry> answers;
    for (const auto& offered : local_offers_) {
        const Instance_key& key = offered.first;
        const Local_offer& offer = offered.second;
        const bool matches = entry.service_id == key.first &&
                             (entry.instance_id == any_instance || entry.instance_id == key.second) &&
                             (entry.major_version == any_major_version || entry.major_version == offer.major_version) &&
                             (entry.minor_version == any_minor_version || entry.minor_version == offer.minor_version);
        if (matches) {
            answers.push_back(offer_entry(key, offer, settings_.offer_ttl_seconds));
        }
    }
    if (answers.empty()) {
        return;
    }
    if (unicast_allowed) {
        send_unicast(std::move(answers), peer);
    } else {
        send_multicast(std::move(answers));
    }
}

void Service_discovery::offer(Instance_key key, std::uint8_t major_version, std::uint32_t minor_version,
                              const asio::ip::tcp::endpoint& endpoint)
{
    Local_offer& offer = local_offers_[key];
    offer.major_version = major_version;
    offer.minor_version = minor_version;
    offer.endpoint = endpoint;
    offer.sent = 0;
    offer.cyclic = false;
    offer.timer = std::make_unique<asio::steady_timer>(io_);
    const auto min = settings_.initial_delay_min.count();
    const auto max = settings_.initial_delay_max.count();
    std::uniform_int_distribution<std::chrono::milliseconds::rep> initial_wait(min, max);
    schedule_offer(key, std::chrono::milliseconds(initial_wait(random_)));
}

void Service_discovery::schedule_offer(Instance_key key, std::chrono::milliseconds delay)
{
    const auto found = local_offers_.find(key);
    if (found == local_offers_.end()) {
        return;
    }
    asio::steady_timer* timer = found->second.timer.get();
    timer->expires_after(delay);
    timer->async_wait([this, key, timer](const std::error_code& error) {
        const auto offer = local_offers_.find(key);
        // A re-offer replaces the timer; the old one's wait must not drive the new offer.
        if (error || closed_ || offer == local_offers_.end() || offer->second.timer.get() != timer) {
            return;
        }
        send_multicast({offer_entry(key, offer->second, settings_.offer_ttl_seconds)});
        const std::uint32_t repetition = offer->second.sent++;
        if (repetition < settings_.repetitions_max) {
            schedule_offer(key, settings_.repetitions_base_delay * (1LL << repetition));
        } else {
            offer->second.cyclic = true;
            schedule_cyclic_offers();
        }
    });
}

void Service_discovery::schedule_cyclic_offers()
{
    // One timer for all instances: their cyclic offers share a message and a wake-up. An instance that
    // joins between two ticks has its first cyclic offer sooner than a full cycle after its last repetition.
    if (cyclic_armed_) {
        return;
    }
    cyclic_armed_ = true;
    cyclic_timer_.expires_after(settings_.cyclic_offer_delay);
    cyclic_timer_.async_wait([this](const std::error_code& error) {
        cyclic_armed_ = false;
        if (error || closed_) {
            return;
        }
        std::vector<Sd_service_entry> entries;
        for (const auto& offered : local_offers_) {
            if (offered.second.cyclic) {
                entries.push_back(offer_entry(offered.first, offered.second, settings_.offer_ttl_seconds));
            }
        }
        if (entries.empty()) {
            return;  // everything withdrawn: the timer rests until the next offer reaches its cyclic phase
        }
        send_multicast_offers(std::move(entries));
        schedule_cyclic_offers();
    });
}

void Service_discovery::send_multicast_offers(std::vector<Sd_service_entry> entries)
{
    for (std::size_t from = 0; from < entries.size(); from += max_offers_per_message) {
        const std::size_t to = std::min(entries.size(), from + max_offers_per_message);
        send_multicast(std::vector<Sd_service_entry>(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                                     entries.begin() + static_cast<std::ptrdiff_t>(to)));
    }
}

void Service_discovery::stop_offer(Instance_key key)
{
    const auto found = local_offers_.find(key);
    if (found == local_offers_.end()) {
        return;
    }
    send_multicast({offer_entry(key, found->second, 0)});
    local_offers_.erase(found);
}

void Service_discovery::shutdown()
{
    if (closed_) {
        return;
    }
    std::vector<Sd_service_entry> stops;
    for (const auto& offered : local_offers_) {
        stops.push_back(offer_entry(offered.first, offered.second, 0));
    }
    if (!stops.empty()) {
        send_multicast_offers(std::move(stops));
    }
    local_offers_.clear();
    searches_.clear();
    closed_ = true;
    cyclic_timer_.cancel();
    renewal_timer_.cancel();
    std::error_code ignored;
    multicast_socket_.close(ignored);
    unicast_socket_.close(ignored);
}

bool Service_discovery::find_live(Instance_key key, std::uint8_t major_version, bool reachable_only,
                                  asio::ip::tcp::endpoint& endpoint)
{
    const auto found = remote_offers_.find(key);
    if (found == remote_offers_.end()) {
        return false;
    }
    if (found->second.expiry <= Clock::now()) {
        erase_offer(found);
        return false;
    }
    if (found->second.major_version != major_version || (!found->second.reachable && reachable_only)) {
        return false;
    }
    endpoint = found->second.endpoint;
    return true;
}

bool Service_discovery::lookup(Instance_key key, std::uint8_t major_version, asio::ip::tcp::endpoint& endpoint,
                               bool reachable_only, bool first_waits_for_answer)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const bool first = wanted_.count(key) == 0U;
    want(key);
    if (find_live(key, major_version, reachable_only, endpoint)) {
        return true;
    }
    asio::post(io_, [this, key, major_version] { start_search(key, major_version, false); });
    if (!first || !first_waits_for_answer || settings_.find_answer_wait.count() == 0 ||
        std::this_thread::get_id() == io_thread_.load()) {
        return false;
    }
    // An instance that is up answers the search within a round trip: the caller need not come back a
    // second later for it.
    return offer_arrived_.wait_for(lock, settings_.find_answer_wait,
                                   [&] { return find_live(key, major_version, reachable_only, endpoint); });
}

void Service_discovery::want(Instance_key key)
{
    const auto found = wanted_.find(key);
    if (found != wanted_.end()) {
        found->second = ++lookups_;
        return;
    }
    if (wanted_.size() >= max_wanted) {
        // The instance looked up longest ago makes way.
        wanted_.erase(std::min_element(wanted_.begin(), wanted_.end(), [](const auto& lhs, const auto& rhs) {
            return lhs.second < rhs.second;
        }));
    }
    wanted_.emplace(key, ++lookups_);
}

bool Service_discovery::available(Instance_key key, std::uint8_t major_version)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        want(key);
        asio::ip::tcp::endpoint endpoint;
        if (find_live(key, major_version, true, endpoint)) {
            return true;
        }
    }
    asio::post(io_, [this, key, major_version] { start_search(key, major_version, false); });
    return false;
}

void Service_discovery::report_unreachable(const asio::ip::tcp::endpoint& endpoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& offer : remote_offers_) {
        if (offer.second.endpoint == endpoint) {
            offer.second.reachable = false;
            offer.second.connect_failed = true;
        }
    }
}

void Service_discovery::report_reachable(const asio::ip::tcp::endpoint& endpoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& offer : remote_offers_) {
        if (offer.second.endpoint == endpoint) {
            offer.second.connect_failed = false;
        }
    }
}

void Service_discovery::start_search(Instance_key key, std::uint8_t major_version, bool renewal)
{
    if (closed_ || searches_.count(key) != 0U) {
        return;
    }
    const auto now = Clock::now();
    if (search_started_.size() >= max_wanted && search_started_.count(key) == 0U) {
        for (auto it = search_started_.begin(); it != search_started_.end();) {
            it = now - it->second >= search_pause ? search_started_.erase(it) : std::next(it);
        }
        if (search_started_.size() >= max_wanted) {
            search_started_.clear();
        }
    }
    const auto previous = search_started_.find(key);
    std::chrono::milliseconds delay{0};
    if (!renewal && previous != search_started_.end() && now - previous->second < search_pause) {
        delay = std::chrono::ceil<std::chrono::milliseconds>(previous->second + search_pause - now);
    }
    search_started_[key] = now + delay;
    Search& search = searches_[key];
    search.major_version = major_version;
    search.timer = std::make_unique<asio::steady_timer>(io_);
    schedule_search(key, delay);
}

void Service_discovery::schedule_search(Instance_key key, std::chrono::milliseconds delay)
{
    const auto found = searches_.find(key);
    if (found == searches_.end()) {
        return;
    }
    asio::steady_timer* timer = found->second.timer.get();
    timer->expires_after(delay);
    timer->async_wait([this, key, timer](const std::error_code& error) {
        const auto search = searches_.find(key);
        if (error || closed_ || search == searches_.end() || search->second.timer.get() != timer) {
            return;
        }
        Sd_service_entry find;
        find.type = sd_entry_type::find_service;
        find.service_id = key.first;
        find.instance_id = key.second;
        find.major_version = search->second.major_version;
        find.ttl = settings_.offer_ttl_seconds;
        find.minor_version = any_minor_version;
        send_multicast({find});
        const std::uint32_t repetition = search->second.sent++;
        if (repetition < settings_.repetitions_max) {
            schedule_search(key, settings_.repetitions_base_delay * (1LL << repetition));
        } else {
            // The repetitions are over; the next lookup that misses searches again.
            searches_.erase(search);
        }
    });
}

Sd_service_entry Service_discovery::offer_entry(Instance_key key, const Local_offer& offer, std::uint32_t ttl) const
{
    Sd_service_entry entry;
    entry.type = sd_entry_type::offer_service;
    entry.service_id = key.first;
    entry.instance_id = key.second;
    entry.major_version = offer.major_version;
    entry.ttl = ttl;
    entry.minor_version = offer.minor_version;
    entry.has_endpoint = true;
    entry.endpoint.address = offer.endpoint.address().to_v4().to_uint();
    entry.endpoint.port = offer.endpoint.port();
    entry.endpoint.protocol = l4_protocol::tcp;
    return entry;
}

void Service_discovery::send_multicast(std::vector<Sd_service_entry> entries)
{
    Sd_message message;
    message.session_id = multicast_session_.take(message.reboot);
    message.entries = std::move(entries);
    send(std::move(message), group_endpoint_);
}

void Service_discovery::send_unicast(std::vector<Sd_service_entry> entries, const asio::ip::udp::endpoint& peer)
{
    Sd_message message;
    if (unicast_sessions_.size() >= max_peers && unicast_sessions_.count(peer) == 0U) {
        unicast_sessions_.clear();
    }
    message.session_id = unicast_sessions_[peer].take(message.reboot);
    message.entries = std::move(entries);
    send(std::move(message), peer);
}

void Service_discovery::send(Sd_message message, const asio::ip::udp::endpoint& destination)
{
    if (closed_) {
        return;
    }
    message.unicast = true;
    const std::vector<std::uint8_t> datagram = encode_sd_message(message);
    std::error_code error;
    // SD datagrams are small; a blocking send on the I/O thread keeps their order.
    unicast_socket_.send_to(asio::buffer(datagram), destination, 0, error);
    if (error) {
        ara::log::LogStream(ara::log::LogLevel::kWarn, runtime_logger())
            << "SD: cannot send to" << endpoint_text(destination) << error.message();
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
