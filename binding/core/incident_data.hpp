#pragma once

#include "platform/com/service_info.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace log {

// The one data member of an incident, e.g. key "1_string" with a JSON string as value.
struct Incident_data {
    std::string key;
    nlohmann::json value;
    // When set, it writes the value's text itself, exactly as nlohmann's compact dump writes value, and value is
    // not used: a large value costs no tree of JSON nodes. It runs where the incident is converted to text, so its
    // failures (invalid UTF-8) stand for the incident as a conversion failure does.
    std::function<std::string()> rendered;
};

// Builds an incident's data, called only once the incident's level is known to be enabled, so that a disabled
// level costs neither JSON nor an allocation. It refers to the callable without owning it: pass a lambda directly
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

// Building blocks naming a service instance.
nlohmann::json service_id_block(const std::string& service_id);
nlohmann::json service_id_discovery_block(const std::string& service_id);
nlohmann::json instance_id_block(const std::string& instance_id);
nlohmann::json service_handle_block(const cpp_binding::Service_info& instance);

// The key of a member at a position counted from 1, tagged with its kind: member_key(2, "uint64") is "2_uint64".
std::string member_key(std::size_t position, const char* tag);

// A text as a JSON string, as nlohmann's compact dump writes it; throws nlohmann's type_error for invalid UTF-8.
std::string json_string_text(const std::string& text);

// what() of the error, standing in a fixed text for a null pointer.
std::string what_text(const std::exception& error);
// "Exception: " followed by what_text(error).
std::string exception_text(const std::exception& error);

// {"1_string": text}
Incident_data text_data(std::string text);
// {"1_string": "Exception: " what()}
Incident_data exception_data(const std::exception& error);
// {"1_undefined_type": [{key: value, ...}]}: the string-map argument of a request.
Incident_data arguments_data(const std::map<std::string, std::string>& arguments);
// {"1_generated_type": fields}: a structure of the service interface, fields built with Structure_fields.
Incident_data generated_type_data(nlohmann::json fields);
// {"1_vector": [service handle, ...]} in the order given.
Incident_data found_instances_data(const std::vector<cpp_binding::Service_info>& instances);

// The members of a structure in declaration order, numbered as they are added:
// Structure_fields().add("array", count).add("vector", data).release() is {"1_array": ..., "2_vector": ...}.
class Structure_fields {
public:
    Structure_fields& add(const char* tag, nlohmann::json value);
    nlohmann::json release();

private:
    nlohmann::json fields_ = nlohmann::json::object();
    std::size_t count_{0};
};

}  // namespace log
}  // namespace com
}  // namespace tov
