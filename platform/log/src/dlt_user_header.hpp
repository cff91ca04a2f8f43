#pragma once

#include <cstddef>
#include <cstdint>

namespace ara {
namespace log {
namespace detail {

// Every message between a DLT application and the dlt-daemon on the same machine, either way, starts with this
// pattern and then the message's kind, in host order.
constexpr char dlt_user_header_pattern[4] = {'D', 'U', 'H', 1};
constexpr std::size_t dlt_user_header_bytes = sizeof(dlt_user_header_pattern) + sizeof(std::uint32_t);

// The kinds of message.
constexpr std::uint32_t dlt_user_message_log = 1;
constexpr std::uint32_t dlt_user_message_register_application = 2;
constexpr std::uint32_t dlt_user_message_unregister_application = 3;
constexpr std::uint32_t dlt_user_message_register_context = 4;
constexpr std::uint32_t dlt_user_message_log_level = 6;
constexpr std::uint32_t dlt_user_message_injection = 7;
constexpr std::uint32_t dlt_user_message_log_state = 12;

}  // namespace detail
}  // namespace log
}  // namespace ara
