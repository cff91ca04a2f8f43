#include "test/log_catalogue/catalogue_rows.hpp"

#include <regex>
#include <set>
#include <sstream>

namespace flashtally {
namespace testing {

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The cells of a table line; "\|" stays inside its cell as "|".
std::vector<std::string> cells_of(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t position = 1; position < line.size(); ++position) {
        if (line[position] == '\\' && position + 1 < line.size() && line[position + 1] == '|') {
            cell += '|';
            ++position;
        } else if (line[position] == '|') {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += line[position];
        }
    }
    return cells;
}

}  // namespace

std::vector<Catalogue_row> read_catalogue_rows(const std::string& markdown)
{
    static const std::set<std::string> levels{"Fatal", "Error", "Warn", "Info", "Debug", "Verbose"};
    static const std::regex section(R"(^##\s+`([A-Z][A-Z0-9]{1,3})`)");
    std::vector<Catalogue_row> rows;
    std::string context;
    std::string heading;
    std::istringstream stream(markdown);
    int number = 0;
    for (std::string line; std::getline(stream, line);) {
        ++number;
        std::smatch found;
        if (line.rfind("## ", 0) == 0) {
            context = std::regex_search(line, found, section) ? found[1].str() : "";
            heading = line;
            continue;
        }
        if (line.rfind("|", 0) != 0) {
            continue;
        }
        const std::vector<std::string> cells = cells_of(line);
        if (cells.size() < 2 || levels.count(cells[0]) == 0) {
            continue;
        }
        const auto open = cells[1].find('`');
        const auto close = open == std::string::npos ? open : cells[1].find('`', open + 1);
        if (close == std::string::npos) {
            continue;
        }
        rows.push_back(Catalogue_row{context, heading, number, cells[0], cells[1].substr(open + 1, close - open - 1)});
    }
    return rows;
}

std::string section_heading(const std::string& markdown, const std::string& context)
{
    std::istringstream stream(markdown);
    for (std::string line; std::getline(stream, line);) {
        if (line.rfind("## `" + context + "`", 0) == 0) {
            return line;
        }
    }
    return "";
}

}  // namespace testing
}  // namespace flashtally
