#pragma once

#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashtally {
namespace doip {

using Connection_id = std::uint64_t;

// The next step of a routing activation request.
struct Activation_step {
    enum class Kind {
        respond,      // send the routing activation response with the code
        check_alive,  // first ask the listed connections whether their testers are still there
    };
    Kind kind{Kind::respond};
    std::uint8_t response_code{0};
    std::vector<Connection_id> to_check;
};

// The gateway's TCP_DATA socket slots: which tester source address is registered on which connection.
class Routing_table_if {
public:
    virtual ~Routing_table_if() = default;

    // Decides a routing activation request of the source address on the connection. After a check_alive step,
    // the caller releases the connections whose testers did not answer and asks again with alive_checked set;
    // the answer is then a respond step. A respond step with successfully_activated has registered the source.
    virtual Activation_step request(Connection_id connection, std::uint16_t source_address,
                                    std::uint8_t activation_type, bool alive_checked) = 0;

    // The connection has closed; its slot is free.
    virtual void release(Connection_id connection) = 0;

    // The source address registered on the connection, if routing is active on it.
    virtual boost::optional<std::uint16_t> registered_source(Connection_id connection) const = 0;

    virtual std::size_t registered_count() const = 0;
    virtual std::size_t slots() const = 0;
};

}  // namespace doip
}  // namespace flashtally
