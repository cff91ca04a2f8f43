#pragma once

#include "platform/com/skeleton/request_origin_if.hpp"
#include "platform/com/src/request_load.hpp"

#include <atomic>
#include <memory>

namespace tov {
namespace com {
namespace someip {

class Server_connection;

// One request of a connection while the binding processes it: the origin handed to the port and
// the token its reply function holds. The request ends with its reply, or when the last of them lets
// the ticket go without one. It does not keep the connection: a reply function may outlive the runtime.
class Request_ticket final : public cpp_binding::skeleton::Request_origin_if {
public:
    Request_ticket(std::weak_ptr<Server_connection> connection, std::shared_ptr<Request_load> load);
    ~Request_ticket() override;

    Request_ticket(const Request_ticket&) = delete;
    Request_ticket& operator=(const Request_ticket&) = delete;

    bool gone() const noexcept override;

    // Empty once the connection is gone.
    std::shared_ptr<Server_connection> connection() const noexcept { return connection_.lock(); }
    // True for the first call only: one reply per request.
    bool take_reply() noexcept { return !replied_.exchange(true); }
    // Ends the request, once: the connection is idle again (and may make room for a newcomer) as soon as
    // the reply is handed to it, however long the thread that replied takes to let its call go.
    void end() noexcept;

private:
    std::weak_ptr<Server_connection> connection_;
    std::shared_ptr<Request_load> load_;
    std::atomic<bool> replied_{false};
    std::atomic<bool> ended_{false};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
