#pragma once

#include "app/signal_handler_if.hpp"

#include <initializer_list>

namespace flashtally {

class Signal_handler : public Signal_handler_if {
public:
    explicit Signal_handler(void (*handler)(int));

    void register_signals(const std::initializer_list<const int>& signals) const override;
    // Installs the handler for one signal; throws std::system_error when the C
    // library refuses it.
    void register_signal(int signal_number) const;

private:
    void (*handler_)(int);
};

}  // namespace flashtally
