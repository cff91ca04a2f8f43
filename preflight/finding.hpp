#pragma once

#include <cstddef>
#include <string>

namespace flashtally {
namespace preflight {

enum class Severity {
    // The daemon would not start: it would end with exit status 1.
    kError,
    // The daemon would start, but would ignore, bend or default what the file says, or run without a feature.
    kWarn,
    // Worth knowing, nothing wrong with the configuration.
    kNote,
};

const char* severity_name(Severity severity);

// A place in a file's text, both counted from 1; the column in bytes, as the JSON library counts it.
struct Text_position {
    std::size_t line{0};
    std::size_t column{0};
};

// One thing the check found: where (the file or folder, a position in its text, a key as a JSON pointer such as
// "/mappings/2/scid"), what, and what the daemon does about it.
struct Finding {
    Severity severity{Severity::kWarn};
    std::string file;
    Text_position position;
    std::string key;
    std::string text;
};

// "<file>[:<line>:<column>]: <severity>: [<key>: ]<text>", as compilers write their diagnostics.
std::string format(const Finding& finding);

}  // namespace preflight
}  // namespace flashtally
