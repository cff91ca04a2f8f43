#pragma once

#include "platform/com/service_info.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace log {

// A JSON value as text, written exactly as nlohmann's compact dump writes the same value: no spaces, object members
// in ascending byte order of their keys, strings as UTF-8 with only the escapes the library makes. Functions that
// write strings throw the library's own type_error where it would refuse to dump them (invalid UTF-8).
struct Json_text {
    std::string text;
};

// Appends text as a JSON string.
void append_json_string(std::string& out, std::string_view text);
// Appends value in decimal.
void append_json_unsigned(std::string& out, std::uint64_t value);

// A text as a JSON string.
std::string json_string_text(std::string_view text);
Json_text json_string(std::string_view text);
Json_text json_unsigned(std::uint64_t value);

// An array of unsigned numbers, e.g. the bytes of a payload: [0,255]. Written in place, digit by digit: a payload of
// a few hundred bytes is as many numbers.
template <typename Numbers>
Json_text json_unsigned_array(const Numbers& numbers)
{
    using Number = std::decay_t<decltype(*std::begin(numbers))>;
    static_assert(std::is_unsigned_v<Number>, "elements are written as unsigned numbers");
    constexpr std::size_t widest = std::numeric_limits<Number>::digits10 + 2;  // digits and a comma
    Json_text array;
    array.text.resize(2 + widest * static_cast<std::size_t>(std::size(numbers)));
    char* out = array.text.data();
    char* const end = out + array.text.size();
    *out++ = '[';
    for (const Number number : numbers) {
        if (out[-1] != '[') {
            *out++ = ',';
        }
        out = std::to_chars(out, end, number).ptr;
    }
    *out++ = ']';
    array.text.resize(static_cast<std::size_t>(out - array.text.data()));
    return array;
}

// An object whose members are added in any order; release() writes them in the library's order. A key added twice
// keeps its last value, as assigning to a key of the library's object does.
class Json_object {
public:
    Json_object& add(std::string key, Json_text value);
    Json_text release();

private:
    std::vector<std::pair<std::string, std::string>> members_;
};

// The one data member of an incident, e.g. key "1_string" with a JSON string as value.
struct Incident_data {
    std::string key;
    Json_text value;
};

// Builds an incident's data, called only once the incident's level is known to be enabled, so that a disabled
// level costs neither text nor an allocation. It refers to the callable without owning it: pass a lambda directly
// as the writer's argument, never keep a builder beyond the call.
class Incident_data_builder {
public:
    Incident_data_builder() = default;

    template <typename Build, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Build>, Incident_data_builder>>>
    Incident_data_builder(const Build& build) noexcept  // implicit, so that a lambda can be passed as it is
        : build_(&build), call_(&call<Build>)
    {
    }

    explicit operator bool() const noexcept { return call_ != nullptr; }
    Incident_data operator()() const { return call_(build_); }

private:
    template <typename Build>
    static Incident_data call(const void* build)
    {
        return (*static_cast<const Build*>(build))();
    }

    const void* build_{nullptr};
    Incident_data (*call_)(const void*){nullptr};
};

// Building blocks naming a service instance, appended as members: `,"<key>":{...}`.
void append_service_id_member(std::string& out, const char* key, const std::string& service_id);
void append_service_id_discovery_member(std::string& out, const char* key, const std::string& service_id);
void append_instance_id_member(std::string& out, const char* key, const std::string& instance_id);
// The service handle block {"1_id":"Service_handle","2_service_id":...,"3_instance_id":...}.
void append_service_handle_block(std::string& out, const cpp_binding::Service_info& instance);

// The key of a member at a position counted from 1, tagged with its kind: member_key(2, "uint64") is "2_uint64".
std::string member_key(std::size_t position, const char* tag);

// what() of the error, standing in a fixed text for a null pointer.
std::string what_text(const std::exception& error);
// "Exception: " followed by what_text(error).
std::string exception_text(const std::exception& error);

// {"1_string": text}
Incident_data text_data(std::string_view text);
// {"1_string": "Exception: " what()}
Incident_data exception_data(const std::exception& error);
// {"1_undefined_type": [{key: value, ...}]}: the string-map argument of a request.
Incident_data arguments_data(const std::map<std::string, std::string>& arguments);
// {"1_generated_type": fields}: a structure of the service interface, fields written with Structure_fields.
Incident_data generated_type_data(Json_text fields);
// {"1_vector": [service handle, ...]} in the order given.
Incident_data found_instances_data(const std::vector<cpp_binding::Service_info>& instances);

// The members of a structure in declaration order, numbered as they are added:
// Structure_fields().add("array", json_unsigned_array(count)).add("vector", json_unsigned_array(data)).release()
// is {"1_array": ..., "2_vector": ...}.
class Structure_fields {
public:
    Structure_fields& add(const char* tag, Json_text value);
    Structure_fields& add(const char* tag, std::string_view text) { return add(tag, json_string(text)); }
    Structure_fields& add(const char* tag, const char* text) { return add(tag, json_string(text)); }
    Structure_fields& add(const char* tag, std::uint64_t value) { return add(tag, json_unsigned(value)); }
    Json_text release();

private:
    Json_object fields_;
    std::size_t count_{0};
};

}  // namespace log
}  // namespace com
}  // namespace tov
