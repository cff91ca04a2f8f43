#include "preflight/json_document.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace flashtally {
namespace preflight {
namespace {

// The line and column from the byte position agree with the ones the library writes into its own text.
TEST(Json_text_position, AgreesWithTheLibrarysOwnLineAndColumn)
{
    const std::vector<std::string> broken{"",          "{",           "{\n\n  \"a\": tru }", "[1,\n 2,\n ]",
                                          "{\"a\" 1}", "\n\n\n   x", "[1] 2"};
    for (const std::string& text : broken) {
        try {
            const nlohmann::json parsed = nlohmann::json::parse(text);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const nlohmann::json::parse_error& error) {
            std::size_t line = 0;
            std::size_t column = 0;
            const std::string what = error.what();
            const std::size_t at = what.find("at line ");
            ASSERT_NE(at, std::string::npos) << what;
            ASSERT_EQ(std::sscanf(what.c_str() + at, "at line %zu, column %zu", &line, &column), 2) << what;
            const Text_position position = text_position(text, error.byte);
            EXPECT_EQ(position.line, line) << what;
            EXPECT_EQ(position.column, column) << what;
        }
    }
}

// The library counts a line break as the start of the next line, at column 0; the check places it at the end
// of its own line.
TEST(Json_text_position, ALineBreakIsTheLastColumnOfItsLine)
{
    const std::string text = "{\"a\": \"x\ny\"}";
    const Text_position position = text_position(text, text.find('\n') + 1);
    EXPECT_EQ(position.line, 1U);
    EXPECT_EQ(position.column, 9U);
}

TEST(Json_pointer, EscapesTildeAndSlashAndCountsElements)
{
    EXPECT_EQ(member_pointer("", "log_period"), "/log_period");
    EXPECT_EQ(member_pointer("/services", "a/b~c"), "/services/a~1b~0c");
    EXPECT_EQ(element_pointer("/mappings", 2), "/mappings/2");
}

TEST(Json_shown, KeepsShortValuesAndCutsLongOnes)
{
    EXPECT_EQ(shown(nlohmann::json("fifteen")), "\"fifteen\"");
    EXPECT_EQ(shown(nlohmann::json(1.5)), "1.5");
    const std::string cut = shown(nlohmann::json(std::string(100, 'x')));
    EXPECT_EQ(cut.size(), 60U);
    EXPECT_EQ(cut.substr(57), "...");
}

}  // namespace
}  // namespace preflight
}  // namespace flashtally
