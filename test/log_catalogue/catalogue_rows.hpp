#pragma once

#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// One table row of the log catalogue: | Level | `first fixed text` ... | meaning |
struct Catalogue_row {
    // The context of the section ("## `MAIN`: ..."); empty before the first one.
    std::string context;
    std::string heading;
    int line{0};
    std::string level;
    // The first `...` span of the message column, with \| read as |.
    std::string text;
};

// The rows of every table whose first column is a level, with the context of the section they are in.
std::vector<Catalogue_row> read_catalogue_rows(const std::string& markdown);

// The heading of the context's section ("## `DATA`: statistics lines"); empty when there is none.
std::string section_heading(const std::string& markdown, const std::string& context);

}  // namespace testing
}  // namespace flashtally
