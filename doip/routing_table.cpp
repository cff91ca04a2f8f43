#include "doip/routing_table.hpp"

#include "doip/doip_protocol.hpp"

namespace flashtally {
namespace doip {

namespace {

Activation_step respond(std::uint8_t code)
{
    Activation_step step;
    step.response_code = code;
    return step;
}

}  // namespace

Routing_table::Routing_table(Tester_range testers, std::size_t slots) : testers_(testers), slots_(slots) {}

Activation_step Routing_table::request(Connection_id connection, std::uint16_t source_address,
                                       std::uint8_t activation_type, bool alive_checked)
{
    if (source_address < testers_.first || source_address > testers_.last) {
        return respond(routing_code::unknown_source_address);
    }
    if (activation_type != activation_type::default_type) {
        return respond(routing_code::unsupported_activation_type);
    }
    const auto own = registered_.find(connection);
    if (own != registered_.end()) {
        // A repeated activation on an active socket keeps it, with the same source address only.
        return respond(own->second == source_address ? routing_code::successfully_activated
                                                     : routing_code::different_source_address);
    }
    for (const auto& entry : registered_) {
        if (entry.second == source_address) {
            if (alive_checked) {
                return respond(routing_code::source_address_registered_elsewhere);
            }
            Activation_step step;
            step.kind = Activation_step::Kind::check_alive;
            step.to_check.push_back(entry.first);
            return step;
        }
    }
    if (registered_.size() >= slots_) {
        if (alive_checked) {
            return respond(routing_code::all_sockets_registered);
        }
        Activation_step step;
        step.kind = Activation_step::Kind::check_alive;
        for (const auto& entry : registered_) {
            step.to_check.push_back(entry.first);
        }
        return step;
    }
    registered_.emplace(connection, source_address);
    return respond(routing_code::successfully_activated);
}

void Routing_table::release(Connection_id connection) { registered_.erase(connection); }

boost::optional<std::uint16_t> Routing_table::registered_source(Connection_id connection) const
{
    const auto found = registered_.find(connection);
    if (found == registered_.end()) {
        return boost::none;
    }
    return found->second;
}

std::size_t Routing_table::registered_count() const { return registered_.size(); }

std::size_t Routing_table::slots() const { return slots_; }

}  // namespace doip
}  // namespace flashtally
