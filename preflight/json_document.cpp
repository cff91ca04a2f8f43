#include "preflight/json_document.hpp"

#include "files/regular_file.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace flashtally {
namespace preflight {

namespace {

using Json = nlohmann::json;

// Walks the text and notes every member whose key its object had already, and where the text stops being JSON.
// Builds nothing.
class Json_walk final : public nlohmann::json_sax<Json> {
public:
    struct Syntax_error {
        // Where the parser stopped, as the library counts bytes, and the token it could not take.
        std::size_t position{0};
        std::string last_token;
        std::string text;
    };

    const std::vector<std::string>& duplicates() const noexcept { return duplicates_; }
    const std::optional<Syntax_error>& syntax_error() const noexcept { return syntax_error_; }

    bool null() override { return value(); }
    bool boolean(bool /*value*/) override { return value(); }
    bool number_integer(number_integer_t /*value*/) override { return value(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return value(); }
    bool string(string_t& /*value*/) override { return value(); }
    bool binary(binary_t& /*value*/) override { return value(); }
    bool start_object(std::size_t /*elements*/) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*elements*/) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        Frame& frame = frames_.back();
        if (!frame.keys.insert(name).second) {
            duplicates_.push_back(member_pointer(frame.pointer, name));
        }
        frame.last_key = name;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override
    {
        syntax_error_ = Syntax_error{position, last_token, error.what()};
        return false;
    }

private:
    struct Frame {
        bool object;
        std::string pointer;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t next_index{0};
    };

    // The pointer of the value that comes next in the innermost container.
    std::string next_pointer()
    {
        if (frames_.empty()) {
            return "";
        }
        Frame& frame = frames_.back();
        return frame.object ? member_pointer(frame.pointer, frame.last_key)
                            : element_pointer(frame.pointer, frame.next_index++);
    }
    bool value()
    {
        next_pointer();
        return true;
    }
    bool open(bool object)
    {
        frames_.push_back(Frame{object, next_pointer(), {}, {}, 0});
        return true;
    }
    bool close()
    {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
    std::vector<std::string> duplicates_;
    std::optional<Syntax_error> syntax_error_;
};

// The library stops after the token it could not take; a reader looks for where that token starts. Only an
// unexpected string or number is more than one byte long, and only then is the library's last token that token
// alone: elsewhere (a lexer error, an unexpected end) it is whatever was read since the token before.
std::size_t token_start(const std::string& text, const Json_walk::Syntax_error& error)
{
    const std::string& token = error.last_token;
    const bool string_token = error.text.find("unexpected string literal") != std::string::npos &&
                              token.size() >= 2 && token.front() == '"' && token.back() == '"';
    const bool number_token = error.text.find("unexpected number literal") != std::string::npos && !token.empty() &&
                              token.find_first_not_of("0123456789+-.eE") == std::string::npos;
    if ((!string_token && !number_token) || token.size() > error.position || error.position > text.size() ||
        text.compare(error.position - token.size(), token.size(), token) != 0) {
        return error.position;
    }
    return error.position - token.size() + 1;
}

// The library's text without its prefix and position: "syntax error while parsing ... - unexpected ...".
std::string parse_error_text(const std::string& text)
{
    const std::size_t column = text.find("column ");
    const std::size_t colon = column == std::string::npos ? std::string::npos : text.find(": ", column);
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string escaped_key(const std::string& key)
{
    std::string escaped;
    for (const char character : key) {
        if (character == '~') {
            escaped += "~0";
        } else if (character == '/') {
            escaped += "~1";
        } else {
            escaped += character;
        }
    }
    return escaped;
}

}  // namespace

Text_position text_position(const std::string& text, std::size_t byte)
{
    // The byte the library stopped at, counted from 0; past the end for an unexpected end of input.
    const std::size_t stop = std::min(byte > 0 ? byte - 1 : 0, text.size());
    Text_position position{1, 1};
    for (std::size_t index = 0; index < stop; ++index) {
        if (text[index] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

std::string member_pointer(const std::string& parent, const std::string& key)
{
    return parent + "/" + escaped_key(key);
}

std::string element_pointer(const std::string& parent, std::size_t index)
{
    return parent + "/" + std::to_string(index);
}

std::string shown(const Json& value)
{
    constexpr std::size_t longest = 60;
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return text.size() <= longest ? text : text.substr(0, longest - 3) + "...";
}

std::string type_with_article(const Json& value)
{
    return std::string(value.is_array() || value.is_object() ? "an " : "a ") + value.type_name();
}

Json_document read_json_document(const std::string& path, const Reading_rules& rules, Findings& findings)
{
    Json_document document;
    std::string text;
    files::Read_status status = files::Read_status::missing;
    try {
        status = files::read_regular_file(path, files::max_configuration_file_size, files::Symbolic_links::follow,
                                          text);
    } catch (const std::system_error& error) {
        findings.add(rules.unusable_severity, path, "",
                     "cannot be read (" + error.code().message() + "); " + rules.unusable_effect);
        document.status = Json_document::Status::kUnusable;
        return document;
    }
    if (status == files::Read_status::missing) {
        if (rules.missing_severity) {
            findings.add(*rules.missing_severity, path, "", "does not exist; " + rules.missing_effect);
        }
        return document;
    }
    if (status != files::Read_status::read) {
        findings.add(rules.unusable_severity, path, "",
                     "cannot be read (" + files::unread_reason(status, files::max_configuration_file_size) + "); " +
                         rules.unusable_effect);
        document.status = Json_document::Status::kUnusable;
        return document;
    }
    Json_walk walk;
    Json::sax_parse(text, &walk);
    if (const std::optional<Json_walk::Syntax_error>& error = walk.syntax_error()) {
        findings.add(Finding{rules.unusable_severity, path, text_position(text, token_start(text, *error)), "",
                             parse_error_text(error->text) + "; " + rules.unusable_effect});
        document.status = Json_document::Status::kUnusable;
        return document;
    }
    for (const std::string& pointer : walk.duplicates()) {
        findings.add(Severity::kWarn, path, pointer, "given more than once; only the last one counts");
    }
    document.value = Json::parse(text);
    document.status = Json_document::Status::kRead;
    return document;
}

}  // namespace preflight
}  // namespace flashtally
