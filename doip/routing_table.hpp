#pragma once

#include "doip/routing_table_if.hpp"

#include <map>

namespace flashtally {
namespace doip {

// Accepted tester source addresses: first to last, inclusive.
struct Tester_range {
    std::uint16_t first{0x0E00};
    std::uint16_t last{0x0FFF};
};

class Routing_table final : public Routing_table_if {
public:
    Routing_table(Tester_range testers, std::size_t slots);

    Activation_step request(Connection_id connection, std::uint16_t source_address, std::uint8_t activation_type,
                            bool alive_checked) override;
    void release(Connection_id connection) override;
    boost::optional<std::uint16_t> registered_source(Connection_id connection) const override;
    std::size_t registered_count() const override;
    std::size_t slots() const override;

private:
    Tester_range testers_;
    std::size_t slots_;
    std::map<Connection_id, std::uint16_t> registered_;
};

}  // namespace doip
}  // namespace flashtally
