#include "platform/com/src/request_ticket.hpp"

#include "platform/com/src/server_connection.hpp"

#include <utility>

namespace tov {
namespace com {
namespace someip {

Request_ticket::Request_ticket(std::weak_ptr<Server_connection> connection, std::shared_ptr<Request_load> load)
    : connection_(std::move(connection)), load_(std::move(load))
{
    load_->begin();
}

Request_ticket::~Request_ticket() { end(); }

void Request_ticket::end() noexcept
{
    if (ended_.exchange(true)) {
        return;
    }
    load_->end();
    if (const auto connection = connection_.lock()) {
        connection->end_request();
    }
}

bool Request_ticket::gone() const noexcept
{
    const auto connection = connection_.lock();
    return !connection || connection->closed();
}

}  // namespace someip
}  // namespace com
}  // namespace tov
