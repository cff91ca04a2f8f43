#pragma once

#include "preflight/findings.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace flashtally {
namespace preflight {

// What a file that cannot be used means for the program that reads it.
struct Reading_rules {
    // The file is there but cannot be read, or is not JSON.
    Severity unusable_severity{Severity::kError};
    std::string unusable_effect;
    // The file is not there; nothing is said when the program does well without it.
    std::optional<Severity> missing_severity;
    std::string missing_effect;
};

struct Json_document {
    enum class Status { kRead, kMissing, kUnusable };
    Status status{Status::kMissing};
    nlohmann::json value;
};

// Reads the file as the programs read their configuration (only a regular file of a bounded size) and parses
// it. A syntax error is reported at its line and column; a member that appears twice in one object is reported
// too, since the JSON library keeps the last one without a word.
Json_document read_json_document(const std::string& path, const Reading_rules& rules, Findings& findings);

// The line and column of a byte position as the JSON library counts it (from 1; one past the end for the end of
// the text).
Text_position text_position(const std::string& text, std::size_t byte);

// JSON pointers (RFC 6901) of a member and of an element.
std::string member_pointer(const std::string& parent, const std::string& key);
std::string element_pointer(const std::string& parent, std::size_t index);

// A value as the file writes it, shortened when long.
std::string shown(const nlohmann::json& value);

// The value's JSON type with its article: "a string", "an object".
std::string type_with_article(const nlohmann::json& value);

}  // namespace preflight
}  // namespace flashtally
