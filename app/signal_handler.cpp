#include "app/signal_handler.hpp"

#include <csignal>
#include <string>
#include <system_error>

namespace flashtally {

Signal_handler::Signal_handler(void (*handler)(int)) : handler_(handler) {}

void Signal_handler::register_signals(const std::initializer_list<const int>& signals) const
{
    for (const int signal_number : signals) {
        register_signal(signal_number);
    }
}

void Signal_handler::register_signal(int signal_number) const
{
    if (std::signal(signal_number, handler_) == SIG_ERR) {
        throw std::system_error(std::error_code(0, std::system_category()),
                                "std::signal failed for sig " + std::to_string(signal_number));
    }
}

}  // namespace flashtally
