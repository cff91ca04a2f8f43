#include "binding/core/incident_data.hpp"

namespace tov {
namespace com {
namespace log {

namespace {

constexpr const char* null_what_text = "what() returned null ptr";

Incident_data first_member(const char* tag, nlohmann::json value)
{
    return Incident_data{member_key(1, tag), std::move(value), {}};
}

nlohmann::json id_block(const char* id, const char* key, const std::string& text)
{
    nlohmann::json block = nlohmann::json::object();
    block["1_id"] = id;
    block[key] = text;
    return block;
}

}  // namespace

nlohmann::json service_id_block(const std::string& service_id)
{
    return id_block("Service_id", "string", service_id);
}

nlohmann::json service_id_discovery_block(const std::string& service_id)
{
    return id_block("Service_id", "2_char const*", service_id);
}

nlohmann::json instance_id_block(const std::string& instance_id)
{
    return id_block("Instance_id", "2_string", instance_id);
}

nlohmann::json service_handle_block(const cpp_binding::Service_info& instance)
{
    nlohmann::json handle = nlohmann::json::object();
    handle["1_id"] = "Service_handle";
    handle["2_service_id"] = service_id_block(instance.service_id);
    handle["3_instance_id"] = instance_id_block(instance.instance_id);
    return handle;
}

std::string member_key(std::size_t position, const char* tag)
{
    return std::to_string(position) + "_" + tag;
}

std::string json_string_text(const std::string& text) { return nlohmann::json(text).dump(); }

std::string what_text(const std::exception& error)
{
    const char* what = error.what();
    return what != nullptr ? std::string(what) : std::string(null_what_text);
}

std::string exception_text(const std::exception& error)
{
    return "Exception: " + what_text(error);
}

Incident_data text_data(std::string text)
{
    return first_member("string", std::move(text));
}

Incident_data exception_data(const std::exception& error)
{
    return first_member("string", exception_text(error));
}

Incident_data arguments_data(const std::map<std::string, std::string>& arguments)
{
    nlohmann::json argument_map = nlohmann::json::object();
    for (const auto& [key, value] : arguments) {
        argument_map[key] = value;
    }
    nlohmann::json in_arguments = nlohmann::json::array();
    in_arguments.push_back(std::move(argument_map));
    return first_member("undefined_type", std::move(in_arguments));
}

Incident_data generated_type_data(nlohmann::json fields)
{
    return first_member("generated_type", std::move(fields));
}

Incident_data found_instances_data(const std::vector<cpp_binding::Service_info>& instances)
{
    nlohmann::json handles = nlohmann::json::array();
    for (const cpp_binding::Service_info& instance : instances) {
        handles.push_back(service_handle_block(instance));
    }
    return first_member("vector", std::move(handles));
}

Structure_fields& Structure_fields::add(const char* tag, nlohmann::json value)
{
    fields_[member_key(++count_, tag)] = std::move(value);
    return *this;
}

nlohmann::json Structure_fields::release()
{
    count_ = 0;
    return std::exchange(fields_, nlohmann::json::object());
}

}  // namespace log
}  // namespace com
}  // namespace tov
