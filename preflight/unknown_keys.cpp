#include "preflight/unknown_keys.hpp"

#include "cli/nearest_name.hpp"
#include "preflight/json_document.hpp"

#include <algorithm>
#include <optional>

namespace flashtally {
namespace preflight {

void report_unknown_keys(const nlohmann::json& object, const std::string& pointer,
                         const std::vector<std::string>& known, const std::string& file, Findings& findings)
{
    if (!object.is_object()) {
        return;
    }
    for (const auto& member : object.items()) {
        if (std::find(known.begin(), known.end(), member.key()) != known.end()) {
            continue;
        }
        std::string text = "unknown key, ignored";
        if (const std::optional<std::string> meant = cli::nearest_name(member.key(), known)) {
            text += "; did you mean \"" + *meant + "\"?";
        }
        findings.add(Severity::kWarn, file, member_pointer(pointer, member.key()), text);
    }
}

}  // namespace preflight
}  // namespace flashtally
