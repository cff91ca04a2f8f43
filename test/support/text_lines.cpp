#include "test/support/text_lines.hpp"

#include <sstream>

namespace flashtally {
namespace testing {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace testing
}  // namespace flashtally
