#include "test/log_catalogue/log_source_scan.hpp"

#include "platform/log/log_capture.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace flashtally {
namespace testing {

namespace {

const std::map<std::string, std::string> level_names{{"Fatal", "Fatal"}, {"Error", "Error"}, {"Warn", "Warn"},
                                                     {"Info", "Info"},   {"Debug", "Debug"}, {"Verbose", "Verbose"},
                                                     {"fatal", "Fatal"}, {"error", "Error"}, {"warn", "Warn"},
                                                     {"info", "Info"},   {"debug", "Debug"}, {"verbose", "Verbose"}};

int line_of(const std::string& text, std::size_t position)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
}

std::size_t skip_blanks(const std::string& text, std::size_t position)
{
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position])) != 0) {
        ++position;
    }
    return position;
}

bool is_identifier_char(char character)
{
    return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_';
}

// Position just after the parenthesis that closes the one at open; npos when unbalanced.
std::size_t after_closing_parenthesis(const std::string& text, std::size_t open)
{
    int depth = 0;
    for (std::size_t position = open; position < text.size(); ++position) {
        if (text[position] == '(') {
            ++depth;
        } else if (text[position] == ')' && --depth == 0) {
            return position + 1;
        }
    }
    return std::string::npos;
}

// Reads one or more adjacent string literals starting at position; false when there is none.
bool read_literal(const std::string& text, std::size_t position, std::string& literal)
{
    literal.clear();
    bool found = false;
    while (position < text.size() && text[position] == '"') {
        found = true;
        for (++position; position < text.size() && text[position] != '"'; ++position) {
            if (text[position] == '\\' && position + 1 < text.size()) {
                ++position;
                const char escaped = text[position];
                literal += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
            } else {
                literal += text[position];
            }
        }
        position = skip_blanks(text, position + 1);
    }
    return found;
}

// The receiver of a member call that ends just before position: "per_logger()." gives "per_logger()",
// "logger_." gives "logger_", "ara::log::" or nothing gives "".
std::string receiver_before(const std::string& text, std::size_t position)
{
    std::size_t end = position;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    std::size_t dot = end;
    if (end >= 1 && text[end - 1] == '.') {
        dot = end - 1;
    } else if (end >= 2 && text.compare(end - 2, 2, "->") == 0) {
        dot = end - 2;
    } else {
        return "";
    }
    std::size_t start = dot;
    while (start > 0 && std::isspace(static_cast<unsigned char>(text[start - 1])) != 0) {
        --start;
    }
    std::size_t name_end = start;
    if (start > 0 && text[start - 1] == ')') {
        // A call without arguments: "name()".
        std::size_t open = start - 1;
        while (open > 0 && text[open] != '(') {
            --open;
        }
        name_end = open;
    }
    std::size_t name_start = name_end;
    while (name_start > 0 && is_identifier_char(text[name_start - 1])) {
        --name_start;
    }
    return text.substr(name_start, start - name_start);
}

// The first group of every match to its second, over all files.
std::map<std::string, std::string> pairs_of(const std::vector<Source_file>& files, const std::regex& pattern)
{
    std::map<std::string, std::string> pairs;
    for (const Source_file& file : files) {
        for (std::sregex_iterator match(file.content.begin(), file.content.end(), pattern), end; match != end;
             ++match) {
            pairs[(*match)[1].str()] = (*match)[2].str();
        }
    }
    return pairs;
}

// Logger functions and the context each creates: "runtime_logger" -> "SOIP".
std::map<std::string, std::string> logger_functions(const std::vector<Source_file>& files)
{
    static const std::regex definition(R"re((\w+)\s*\(\s*\)\s*\{[^{}]*?CreateLogger\(\s*"(\w+)")re");
    return pairs_of(files, definition);
}

// Text constants of the sources: constexpr const char stats_context_id[] = "DATA" gives stats_context_id -> DATA.
std::map<std::string, std::string> text_constants(const std::vector<Source_file>& files)
{
    static const std::regex definition(R"re(\bconst\s+char\s+(\w+)\s*\[\s*\]\s*=\s*"(\w+)")re");
    return pairs_of(files, definition);
}

// The one context a file creates, with a literal id or a text constant, if it creates exactly one.
std::string only_context_of(const Source_file& file, const std::map<std::string, std::string>& constants)
{
    static const std::regex creation(R"re(CreateLogger\(\s*(?:"(\w+)"|(\w+)\s*,))re");
    std::set<std::string> contexts;
    for (std::sregex_iterator match(file.content.begin(), file.content.end(), creation), end; match != end;
         ++match) {
        if ((*match)[1].matched) {
            contexts.insert((*match)[1].str());
        } else if (constants.count((*match)[2].str()) != 0) {
            contexts.insert(constants.at((*match)[2].str()));
        }
    }
    return contexts.size() == 1 ? *contexts.begin() : "";
}

struct Logger_names {
    std::map<std::string, std::string> functions;
    std::map<std::string, std::string> constants;
};

std::string context_of_logger(const std::string& logger, const Logger_names& names, const Source_file& file)
{
    const auto& functions = names.functions;
    for (const auto& [function, context] : functions) {
        for (auto found = logger.find(function); found != std::string::npos; found = logger.find(function, found + 1)) {
            const bool whole_name = found == 0 || !is_identifier_char(logger[found - 1]);
            const std::size_t after = skip_blanks(logger, found + function.size());
            if (whole_name && after < logger.size() && logger[after] == '(') {
                return context;
            }
        }
    }
    return only_context_of(file, names.constants);
}

}  // namespace

std::vector<Log_statement> scan_log_statements(const std::vector<Source_file>& files)
{
    static const std::regex opener(R"(\bLog(Fatal|Error|Warn|Info|Debug|Verbose)\s*\(\s*\)|\bLogStream\s*\(|\bWithLevel\s*\()");
    static const std::regex level_constant(R"(LogLevel::k(\w+))");
    const Logger_names names{logger_functions(files), text_constants(files)};
    std::vector<Log_statement> statements;
    for (const Source_file& file : files) {
        const std::string& text = file.content;
        for (std::sregex_iterator match(text.begin(), text.end(), opener), end; match != end; ++match) {
            const auto start = static_cast<std::size_t>(match->position());
            const std::string opened = match->str();
            Log_statement statement{file.path, line_of(text, start), "", "", ""};
            std::size_t after = start + opened.size();
            if ((*match)[1].matched) {
                statement.level = level_names.at((*match)[1].str());
                const std::string receiver = receiver_before(text, start);
                statement.context =
                    receiver.empty() ? ara::log::default_context_id() : context_of_logger(receiver, names, file);
            } else {
                const std::size_t open = start + opened.size() - 1;
                after = after_closing_parenthesis(text, open);
                if (after == std::string::npos) {
                    continue;
                }
                const std::string arguments = text.substr(open + 1, after - open - 2);
                std::smatch level;
                if (std::regex_search(arguments, level, level_constant) && level_names.count(level[1].str()) != 0) {
                    statement.level = level_names.at(level[1].str());
                }
                const bool with_level = opened.rfind("WithLevel", 0) == 0;
                const std::string logger =
                    with_level ? receiver_before(text, start) : arguments.substr(arguments.find(',') + 1);
                statement.context = context_of_logger(logger, names, file);
            }
            std::size_t position = skip_blanks(text, after);
            if (text.compare(position, 2, "<<") != 0) {
                continue;
            }
            position = skip_blanks(text, position + 2);
            if (read_literal(text, position, statement.text)) {
                statements.push_back(statement);
            }
        }
    }
    return statements;
}

std::vector<Incident_statement> scan_incidents(const std::vector<Source_file>& files)
{
    static const std::regex level_constant(R"(\blevel_(fatal|error|warn|info|debug|verbose)\b)");
    static const std::regex incident_name(R"re("([A-Z][A-Za-z]*(?:_[A-Za-z]+)+)")re");
    const std::string call = "write_incident(";
    std::vector<Incident_statement> incidents;
    for (const Source_file& file : files) {
        const std::string& text = file.content;
        for (std::size_t start = text.find(call); start != std::string::npos;) {
            const std::size_t next = text.find(call, start + call.size());
            const std::string chunk = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
            std::smatch level;
            std::smatch name;
            if (std::regex_search(chunk, level, level_constant) && std::regex_search(chunk, name, incident_name)) {
                incidents.push_back(
                    Incident_statement{file.path, line_of(text, start), level_names.at(level[1].str()), name[1].str()});
            }
            start = next;
        }
    }
    return incidents;
}

std::vector<Source_file> read_source_files(const std::string& root, const std::vector<std::string>& folders)
{
    std::vector<Source_file> files;
    for (const std::string& folder : folders) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) {
                continue;
            }
            std::ifstream stream(entry.path());
            std::ostringstream content;
            content << stream.rdbuf();
            files.push_back(Source_file{std::filesystem::relative(entry.path(), root).string(), content.str()});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const Source_file& lhs, const Source_file& rhs) { return lhs.path < rhs.path; });
    return files;
}

}  // namespace testing
}  // namespace flashtally
