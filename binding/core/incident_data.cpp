#include "binding/core/incident_data.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace tov {
namespace com {
namespace log {

namespace {

constexpr const char* null_what_text = "what() returned null ptr";

// Bytes that the library writes as they are: printable ASCII and DEL, except the quote and the backslash.
bool written_as_is(unsigned char byte) { return byte >= 0x20 && byte <= 0x7F && byte != '"' && byte != '\\'; }

Incident_data first_member(const char* tag, Json_text value) { return Incident_data{member_key(1, tag), std::move(value)}; }

void append_id_member(std::string& out, const char* key, const char* id, const char* text_key, const std::string& text)
{
    out += ",\"";
    out += key;
    out += "\":{\"1_id\":\"";
    out += id;
    out += "\",\"";
    out += text_key;
    out += "\":";
    append_json_string(out, text);
    out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char byte) { return written_as_is(static_cast<unsigned char>(byte)); })) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Escapes, multi-byte characters and invalid UTF-8 are left to the library itself, so that they come out, or
    // fail, exactly as in its dump.
    out += nlohmann::json(std::string(text)).dump();
}

void append_json_unsigned(std::string& out, std::uint64_t value)
{
    char digits[20];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

std::string json_string_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

Json_text json_string(std::string_view text) { return Json_text{json_string_text(text)}; }

Json_text json_unsigned(std::uint64_t value)
{
    Json_text number;
    append_json_unsigned(number.text, value);
    return number;
}

Json_object& Json_object::add(std::string key, Json_text value)
{
    const auto same_key = std::find_if(members_.begin(), members_.end(),
                                       [&key](const auto& member) { return member.first == key; });
    if (same_key != members_.end()) {
        same_key->second = std::move(value.text);
    } else {
        members_.emplace_back(std::move(key), std::move(value.text));
    }
    return *this;
}

Json_text Json_object::release()
{
    // The library's objects are ordered maps of std::string keys: ascending byte order.
    std::sort(members_.begin(), members_.end(), [](const auto& lhs, const auto& rhs) { return lhs.first < rhs.first; });
    Json_text object{"{"};
    for (const auto& [key, value] : members_) {
        if (object.text.size() > 1) {
            object.text += ',';
        }
        append_json_string(object.text, key);
        object.text += ':';
        object.text += value;
    }
    object.text += '}';
    members_.clear();
    return object;
}

void append_service_id_member(std::string& out, const char* key, const std::string& service_id)
{
    append_id_member(out, key, "Service_id", "string", service_id);
}

void append_service_id_discovery_member(std::string& out, const char* key, const std::string& service_id)
{
    append_id_member(out, key, "Service_id", "2_char const*", service_id);
}

void append_instance_id_member(std::string& out, const char* key, const std::string& instance_id)
{
    append_id_member(out, key, "Instance_id", "2_string", instance_id);
}

void append_service_handle_block(std::string& out, const cpp_binding::Service_info& instance)
{
    out += "{\"1_id\":\"Service_handle\"";
    append_service_id_member(out, "2_service_id", instance.service_id);
    append_instance_id_member(out, "3_instance_id", instance.instance_id);
    out += '}';
}

std::string member_key(std::size_t position, const char* tag)
{
    return std::to_string(position) + "_" + tag;
}

std::string what_text(const std::exception& error)
{
    const char* what = error.what();
    return what != nullptr ? std::string(what) : std::string(null_what_text);
}

std::string exception_text(const std::exception& error)
{
    return "Exception: " + what_text(error);
}

Incident_data text_data(std::string_view text) { return first_member("string", json_string(text)); }

Incident_data exception_data(const std::exception& error) { return text_data(exception_text(error)); }

Incident_data arguments_data(const std::map<std::string, std::string>& arguments)
{
    // The map's order is the library's order of object members.
    Json_text in_arguments{"[{"};
    bool first = true;
    for (const auto& [key, value] : arguments) {
        if (!first) {
            in_arguments.text += ',';
        }
        first = false;
        append_json_string(in_arguments.text, key);
        in_arguments.text += ':';
        append_json_string(in_arguments.text, value);
    }
    in_arguments.text += "}]";
    return first_member("undefined_type", std::move(in_arguments));
}

Incident_data generated_type_data(Json_text fields) { return first_member("generated_type", std::move(fields)); }

Incident_data found_instances_data(const std::vector<cpp_binding::Service_info>& instances)
{
    Json_text handles{"["};
    for (const cpp_binding::Service_info& instance : instances) {
        if (handles.text.size() > 1) {
            handles.text += ',';
        }
        append_service_handle_block(handles.text, instance);
    }
    handles.text += ']';
    return first_member("vector", std::move(handles));
}

Structure_fields& Structure_fields::add(const char* tag, Json_text value)
{
    fields_.add(member_key(++count_, tag), std::move(value));
    return *this;
}

Json_text Structure_fields::release()
{
    count_ = 0;
    return fields_.release();
}

}  // namespace log
}  // namespace com
}  // namespace tov
