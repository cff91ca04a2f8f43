#pragma once

#include "preflight/finding.hpp"

#include <string>
#include <vector>

namespace flashtally {
namespace preflight {

// The findings of one check run, in the order they were found.
class Findings {
public:
    void add(Finding finding);
    // A finding about a key of a file (key: a JSON pointer, or empty for the whole file).
    void add(Severity severity, const std::string& file, const std::string& key, const std::string& text);

    const std::vector<Finding>& all() const noexcept { return findings_; }
    bool has_errors() const noexcept;

private:
    std::vector<Finding> findings_;
};

}  // namespace preflight
}  // namespace flashtally
