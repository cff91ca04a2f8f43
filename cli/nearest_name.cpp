#include "cli/nearest_name.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace flashtally {
namespace cli {

namespace {

std::string lower_case(const std::string& text)
{
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lowered;
}

// Edits from one text to the other, a swap of neighbours counting as one (optimal string alignment).
std::size_t edit_distance(const std::string& from, const std::string& to)
{
    std::vector<std::vector<std::size_t>> cost(from.size() + 1, std::vector<std::size_t>(to.size() + 1));
    for (std::size_t row = 0; row <= from.size(); ++row) {
        cost[row][0] = row;
    }
    for (std::size_t column = 0; column <= to.size(); ++column) {
        cost[0][column] = column;
    }
    for (std::size_t row = 1; row <= from.size(); ++row) {
        for (std::size_t column = 1; column <= to.size(); ++column) {
            const std::size_t replaced = from[row - 1] == to[column - 1] ? 0 : 1;
            cost[row][column] = std::min({cost[row - 1][column] + 1, cost[row][column - 1] + 1,
                                          cost[row - 1][column - 1] + replaced});
            if (row > 1 && column > 1 && from[row - 1] == to[column - 2] && from[row - 2] == to[column - 1]) {
                cost[row][column] = std::min(cost[row][column], cost[row - 2][column - 2] + 1);
            }
        }
    }
    return cost[from.size()][to.size()];
}

}  // namespace

std::optional<std::string> nearest_name(const std::string& name, const std::vector<std::string>& known)
{
    if (std::find(known.begin(), known.end(), name) != known.end()) {
        return std::nullopt;
    }
    const std::string wanted = lower_case(name);
    std::optional<std::string> nearest;
    std::size_t nearest_distance = 0;
    for (const std::string& candidate : known) {
        const std::size_t distance = edit_distance(wanted, lower_case(candidate));
        const std::size_t allowed = std::max<std::size_t>(1, candidate.size() / 4);
        if (distance <= allowed && (!nearest || distance < nearest_distance)) {
            nearest = candidate;
            nearest_distance = distance;
        }
    }
    return nearest;
}

}  // namespace cli
}  // namespace flashtally
