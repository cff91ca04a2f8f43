#include "preflight/findings.hpp"

#include <algorithm>
#include <utility>

namespace flashtally {
namespace preflight {

const char* severity_name(Severity severity)
{
    switch (severity) {
    case Severity::kError: return "error";
    case Severity::kWarn: return "warn";
    case Severity::kNote: break;
    }
    return "note";
}

std::string format(const Finding& finding)
{
    std::string line = finding.file;
    if (finding.position.line != 0) {
        line += ":" + std::to_string(finding.position.line) + ":" + std::to_string(finding.position.column);
    }
    line += std::string(": ") + severity_name(finding.severity) + ": ";
    if (!finding.key.empty()) {
        line += finding.key + ": ";
    }
    return line + finding.text;
}

void Findings::add(Finding finding) { findings_.push_back(std::move(finding)); }

void Findings::add(Severity severity, const std::string& file, const std::string& key, const std::string& text)
{
    findings_.push_back(Finding{severity, file, {}, key, text});
}

bool Findings::has_errors() const noexcept
{
    return std::any_of(findings_.begin(), findings_.end(),
                       [](const Finding& finding) { return finding.severity == Severity::kError; });
}

}  // namespace preflight
}  // namespace flashtally
