#pragma once

#include "wear/wear_config.hpp"

#include <boost/optional.hpp>

#include <stdexcept>
#include <string>

namespace flashtally {
namespace diagnostics {

// A wear configuration file that is there but cannot be used.
class Wear_config_error : public std::runtime_error {
public:
    // The message names the file (and the key); the reason says what is wrong, for a reader that names them itself.
    Wear_config_error(const std::string& message, std::string key, std::string reason)
        : std::runtime_error(message), key_(std::move(key)), reason_(std::move(reason))
    {
    }
    // The key with the bad value; empty when the problem is the file as a whole.
    const std::string& key() const noexcept { return key_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string key_;
    std::string reason_;
};

// Reads the optional wear configuration.
class Wear_config_reader_if {
public:
    virtual ~Wear_config_reader_if() = default;
    // None when there is no file; throws Wear_config_error when there is one that cannot be used.
    virtual boost::optional<Wear_config> read() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
