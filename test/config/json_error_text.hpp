#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace flashtally {
namespace test {

// The text of the JSON library's exception that the operation throws, so that tests compare with the
// library's own wording instead of a copy of it.
template <typename Operation>
std::string json_error_text(Operation operation)
{
    try {
        operation();
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    throw std::logic_error("the JSON operation did not throw");
}

// The library's texts for the failures the readers meet.
inline std::string missing_key_text(const std::string& key)
{
    return json_error_text([&key] { (void)nlohmann::json::object().at(key); });
}

inline std::string key_access_text(const nlohmann::json& not_an_object)
{
    return json_error_text([&not_an_object] { (void)not_an_object.at("any"); });
}

inline std::string not_a_string_text(const nlohmann::json& value)
{
    return json_error_text([&value] { (void)value.get<std::string>(); });
}

inline std::string not_a_number_text(const nlohmann::json& value)
{
    return json_error_text([&value] { (void)value.get<std::int64_t>(); });
}

}  // namespace test
}  // namespace flashtally
