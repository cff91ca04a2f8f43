#pragma once

#include "reporting/time_wrapper_if.hpp"

#include <chrono>
#include <ctime>

namespace flashtally {
namespace diagnostics {

// The C library's clock and sleep.
class Time_wrapper : public Time_wrapper_if {
public:
    std::time_t get_current_time() const override;
    std::chrono::seconds sleep(std::chrono::seconds duration) const override;
};

}  // namespace diagnostics
}  // namespace flashtally
