#include "tools/flashtally_pm_sim/apps_file.hpp"

#include "files/regular_file.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <array>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace flashtally {
namespace pm_sim {
namespace {

struct Counter_field {
    const char* name;
    std::uint64_t zel::persistency::KVS_io_stat::*member;
};

const std::array<Counter_field, 8> counter_fields{{
    {"session_read", &zel::persistency::KVS_io_stat::session_read},
    {"session_write", &zel::persistency::KVS_io_stat::session_write},
    {"session_setvalue", &zel::persistency::KVS_io_stat::session_setvalue},
    {"total_read", &zel::persistency::KVS_io_stat::total_read},
    {"total_write", &zel::persistency::KVS_io_stat::total_write},
    {"total_setvalue", &zel::persistency::KVS_io_stat::total_setvalue},
    {"soft_limit", &zel::persistency::KVS_io_stat::soft_limit},
    {"hard_limit", &zel::persistency::KVS_io_stat::hard_limit},
}};

[[noreturn]] void fail(const std::string& where, const std::string& problem)
{
    throw std::runtime_error(where + ": " + problem);
}

std::string text_field(const nlohmann::json& application, const char* name, const std::string& where)
{
    const auto found = application.find(name);
    if (found == application.end()) {
        fail(where, std::string("missing \"") + name + "\"");
    }
    if (!found->is_string()) {
        fail(where, std::string("\"") + name + "\" must be a string");
    }
    return found->get<std::string>();
}

std::uint64_t counter_field(const nlohmann::json& application, const char* name, const std::string& where)
{
    const auto found = application.find(name);
    if (found == application.end()) {
        fail(where, std::string("missing \"") + name + "\"");
    }
    // nlohmann keeps every non-negative integer literal as unsigned; negatives and fractions are refused here.
    if (!found->is_number_unsigned()) {
        fail(where, std::string("\"") + name + "\" must be an unsigned 64-bit integer");
    }
    return found->get<std::uint64_t>();
}

Statistics_entry parse_application(const nlohmann::json& application, const std::string& where)
{
    if (!application.is_object()) {
        fail(where, "an application must be an object");
    }
    std::set<std::string> known{"key", "app_name"};
    for (const auto& field : counter_fields) {
        known.insert(field.name);
    }
    for (const auto& item : application.items()) {
        if (known.count(item.key()) == 0U) {
            fail(where, "unknown field \"" + item.key() + "\"");
        }
    }
    Statistics_entry entry;
    entry.first = text_field(application, "key", where);
    entry.second.app_name = text_field(application, "app_name", where);
    for (const auto& field : counter_fields) {
        entry.second.*field.member = counter_field(application, field.name, where);
    }
    return entry;
}

}  // namespace

std::vector<Statistics_entry> parse_apps(const std::string& text, const std::string& source_name)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        fail(source_name, std::string("not valid JSON: ") + error.what());
    }
    if (!document.is_object()) {
        fail(source_name, "the top level must be an object with \"applications\"");
    }
    const auto applications = document.find("applications");
    if (applications == document.end() || !applications->is_array()) {
        fail(source_name, "\"applications\" must be an array");
    }
    std::vector<Statistics_entry> entries;
    for (std::size_t index = 0; index < applications->size(); ++index) {
        entries.push_back(
            parse_application((*applications)[index], source_name + ": applications[" + std::to_string(index) + "]"));
    }
    return entries;
}

std::vector<Statistics_entry> load_apps_file(const std::string& path)
{
    return parse_apps(files::read_configuration_file(path), path);
}

bool Apps_source::File_signature::operator==(const File_signature& other) const
{
    return inode == other.inode && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

Apps_source::Apps_source(std::string path, std::size_t max_reply_bytes)
    : path_(std::move(path)), max_reply_bytes_(max_reply_bytes), watch_(path_)
{
    seen_ = signature();
    entries_ = std::make_shared<const std::vector<Statistics_entry>>(load());
}

std::vector<Statistics_entry> Apps_source::load() const
{
    std::vector<Statistics_entry> entries = load_apps_file(path_);
    if (max_reply_bytes_ != 0U) {
        const std::size_t reply_bytes = encode_statistics_reply(entries).size();
        if (reply_bytes > max_reply_bytes_) {
            fail(path_, "the reply of these applications takes " + std::to_string(reply_bytes) +
                            " bytes, above the message size limit of " + std::to_string(max_reply_bytes_));
        }
    }
    return entries;
}

Apps_source::File_signature Apps_source::signature() const
{
    struct stat status {};
    File_signature result;
    if (::stat(path_.c_str(), &status) == 0) {
        result.inode = status.st_ino;
        result.size = status.st_size;
        result.modified = status.st_mtim;
    }
    return result;
}

std::shared_ptr<const std::vector<Statistics_entry>> Apps_source::current()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watch_.changed()) {
        return entries_;
    }
    const File_signature now = signature();
    if (!(now == seen_)) {
        seen_ = now;
        try {
            entries_ = std::make_shared<const std::vector<Statistics_entry>>(load());
            last_error_.clear();
            ++reloads_;
            std::cout << "flashtally-pm-sim: re-read " << path_ << " (" << entries_->size() << " applications)"
                      << std::endl;
        } catch (const std::exception& error) {
            last_error_ = error.what();
            std::cerr << "flashtally-pm-sim: " << last_error_ << "; keeping the previous applications" << std::endl;
        }
    }
    return entries_;
}

std::string Apps_source::last_error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
}

std::size_t Apps_source::reloads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
}

}  // namespace pm_sim
}  // namespace flashtally
