#pragma once

#include "binding/core/infrastructure_exception.hpp"

#include <cstdint>

namespace tov {
namespace com {

// A call that failed on its way: the runtime's return code, or 138 for a reply that could not be decoded.
class Transport_exception : public Infrastructure_exception {
public:
    static constexpr std::uint8_t undecodable_reply_code = 138;

    explicit Transport_exception(std::uint8_t error_code)
        : Infrastructure_exception("Transport exception"), error_code_(error_code)
    {
    }

    std::uint8_t error_code() const noexcept { return error_code_; }

private:
    std::uint8_t error_code_;
};

}  // namespace com
}  // namespace tov
