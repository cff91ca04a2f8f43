#pragma once

#include <initializer_list>

namespace flashtally {

// Installs the stop handler for a list of signals.
class Signal_handler_if {
public:
    virtual ~Signal_handler_if() = default;
    // Registers the signals in list order; the first failure throws
    // std::system_error and leaves the rest unregistered.
    virtual void register_signals(const std::initializer_list<const int>& signals) const = 0;
};

}  // namespace flashtally
