// The log catalogue (docs/logging.md) lists every message the daemon can write: each log statement whose first
// piece is a fixed text, with its level and context, and each incident of the binding.
#include "test/log_catalogue/catalogue_rows.hpp"
#include "test/log_catalogue/log_source_scan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace testing {
namespace {

const std::string catalogue_path = "docs/logging.md";
// Everything the daemon is built from; of the tools only flashtally-doip logs, in a section of its own.
const std::vector<std::string> daemon_folders{"app",  "config",  "stats_client", "supervision", "reporting",
                                              "diag", "wear",    "binding",      "platform"};
// flashtally-doip, which logs as an application of its own.
const std::vector<std::string> gateway_folders{"doip", "diag_client", "tools/flashtally_doip"};

std::string read_text(const std::string& path)
{
    std::ifstream stream(path);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

struct Catalogue {
    std::string markdown;
    std::vector<Catalogue_row> rows;
};

Catalogue catalogue()
{
    const std::string text = read_text(std::string(FLASHTALLY_SOURCE_DIR) + "/" + catalogue_path);
    EXPECT_FALSE(text.empty()) << catalogue_path << " is missing";
    return Catalogue{text, read_catalogue_rows(text)};
}

std::string section_of(const std::string& context, const Catalogue& catalogue)
{
    if (context.empty()) {
        return "the table of the message's context";
    }
    const std::string heading = section_heading(catalogue.markdown, context);
    return heading.empty() ? "a new section \"## `" + context + "`: ...\" with a table | Level | Message | Meaning |"
                           : "the table under \"" + heading + "\" (start one | Level | Message | Meaning | there if "
                             "it has none)";
}

struct Entry_kind {
    const char* what;
    const char* row_ending;
};
const Entry_kind message_entry{"message", " <the further pieces> | <what it means for the reader> |"};
const Entry_kind incident_entry{"incident", " | <when it is written> |"};

// Empty when the catalogue lists the text at that level and context (an empty level or context matches any).
std::string missing_entry(const Entry_kind& kind, const std::string& where, const std::string& level,
                          const std::string& context, const std::string& text, const Catalogue& catalogue)
{
    const Catalogue_row* same_text = nullptr;
    for (const Catalogue_row& row : catalogue.rows) {
        if (row.text != text) {
            continue;
        }
        if ((level.empty() || row.level == level) && (context.empty() || row.context == context)) {
            return "";
        }
        same_text = &row;
    }
    std::ostringstream problem;
    problem << catalogue_path << " does not list the " << (level.empty() ? "" : level + " ") << kind.what << " \"" << text
            << "\" of " << where << (context.empty() ? "" : " (context " + context + ")") << ".\n";
    if (same_text != nullptr) {
        problem << "  Line " << same_text->line << " has it as " << same_text->level << " on "
                << (same_text->context.empty() ? "no context" : same_text->context) << "; correct that row.\n";
    } else {
        problem << "  Add to " << section_of(context, catalogue) << " the row:\n"
                << "  | " << (level.empty() ? "<level>" : level) << " | `" << text << "`" << kind.row_ending << "\n";
    }
    return problem.str();
}

std::string missing_messages(const std::vector<Log_statement>& statements, const Catalogue& listed)
{
    std::string problems;
    for (const Log_statement& statement : statements) {
        problems += missing_entry(message_entry, statement.file + ":" + std::to_string(statement.line), statement.level,
                                  statement.context, statement.text, listed);
    }
    return problems;
}

TEST(Log_catalogue, lists_every_message_the_daemon_writes_with_its_level_and_context)
{
    const Catalogue listed = catalogue();
    const auto statements = scan_log_statements(read_source_files(FLASHTALLY_SOURCE_DIR, daemon_folders));
    ASSERT_FALSE(statements.empty()) << "the scan recognises no log statement any more";
    const std::string problems = missing_messages(statements, listed);
    if (!problems.empty()) {
        ADD_FAILURE() << problems;
    }
}

TEST(Log_catalogue, lists_every_message_of_the_doip_gateway_in_its_own_section)
{
    Catalogue listed = catalogue();
    std::vector<Catalogue_row> gateway_rows;
    for (const Catalogue_row& row : listed.rows) {
        if (row.heading.find("`flashtally-doip`") != std::string::npos) {
            gateway_rows.push_back(row);
        }
    }
    listed.rows = gateway_rows;
    const auto statements = scan_log_statements(read_source_files(FLASHTALLY_SOURCE_DIR, gateway_folders));
    ASSERT_FALSE(statements.empty()) << "the scan recognises no log statement of the gateway";
    const std::string problems = missing_messages(statements, listed);
    if (!problems.empty()) {
        ADD_FAILURE() << problems;
    }
}

TEST(Log_catalogue, lists_every_incident_on_com_with_its_level)
{
    const Catalogue listed = catalogue();
    const auto incidents = scan_incidents(read_source_files(FLASHTALLY_SOURCE_DIR, {"binding", "platform"}));
    ASSERT_FALSE(incidents.empty()) << "the scan recognises no incident writer any more";
    std::string problems;
    for (const Incident_statement& incident : incidents) {
        problems += missing_entry(incident_entry, incident.file + ":" + std::to_string(incident.line), incident.level,
                                  "COM", incident.name, listed);
    }
    if (!problems.empty()) {
        ADD_FAILURE() << problems;
    }
}

struct Scan_case {
    const char* name;
    const char* source;
    const char* level;
    const char* context;
    const char* text;
};

class Log_catalogue_scan : public ::testing::TestWithParam<Scan_case> {};

// Each form of log statement the sources use, as the scan must read it.
TEST_P(Log_catalogue_scan, reads_level_context_and_first_text)
{
    const Scan_case& scan_case = GetParam();
    const Source_file logger_definitions{
        "x/loggers.cpp",
        "ara::log::Logger& per_logger() { return ara::log::CreateLogger(\"PER\", \"Persistency\"); }\n"
        "ara::log::Logger& runtime_logger()\n{\n    static ara::log::Logger& logger = "
        "ara::log::CreateLogger(\"SOIP\", \"SOME/IP runtime\");\n    return logger;\n}\n"};
    const Source_file source{"x/source.cpp", scan_case.source};
    const auto statements = scan_log_statements({logger_definitions, source});
    ASSERT_EQ(statements.size(), 1U) << scan_case.source;
    EXPECT_EQ(statements[0].file, "x/source.cpp");
    EXPECT_EQ(statements[0].line, 2);
    EXPECT_EQ(statements[0].level, scan_case.level);
    EXPECT_EQ(statements[0].context, scan_case.context);
    EXPECT_EQ(statements[0].text, scan_case.text);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Log_catalogue_scan,
    ::testing::Values(
        Scan_case{"free_function", "void f()\n{ ara::log::LogWarn() << \"Trying to update\" << key; }", "Warn", "MAIN",
                  "Trying to update"},
        Scan_case{"escaped_quotes", "\n  ara::log::LogDebug() << \"FindService(\\\"\" << id << \"\\\")->\";",
                  "Debug", "MAIN", "FindService(\""},
        Scan_case{"logger_function", "\n  per_logger().LogWarn() << \"Damaged storage file\" << path;", "Warn",
                  "PER", "Damaged storage file"},
        Scan_case{"explicit_level_on_two_lines",
                  "\nara::log::LogStream(ara::log::LogLevel::kError, runtime_logger())\n    << \"I/O handler failed:\";",
                  "Error", "SOIP", "I/O handler failed:"},
        Scan_case{"member_logger_of_a_file_with_one_context",
                  "Clock::Clock() : logger_(ara::log::CreateLogger(\"CLK\", \"clock\")) {}\n"
                  "void Clock::f() { logger_.WithLevel(ara::log::LogLevel::kInfo) << \"Clock \" \"set\"; }",
                  "Info", "CLK", "Clock set"},
        Scan_case{"context_named_by_a_constant",
                  "constexpr const char context_id[] = \"DATA\";\n"
                  "void f() { LogStream(LogLevel::kWarn, CreateLogger(context_id, \"stats\")) << \"Over\"; }",
                  "Warn", "DATA", "Over"},
        Scan_case{"level_chosen_at_run_time",
                  "\nara::log::LogStream(level, runtime_logger()) << \"offering\" << name;", "", "SOIP", "offering"}),
    [](const ::testing::TestParamInfo<Scan_case>& info) { return std::string(info.param.name); });

TEST(Log_catalogue_scan, skips_statements_that_start_with_a_value_and_declarations)
{
    const Source_file source{"x/source.cpp",
                             "LogStream LogWarn() { return LogStream(LogLevel::kWarn, default_logger()); }\n"
                             "ara::log::LogStream(level, logger) << record.app_name << \"x\";\n"
                             "ara::log::LogStream(effective, logger_) << text;\n"};
    EXPECT_TRUE(scan_log_statements({source}).empty());
}

TEST(Log_catalogue_scan, finds_each_incident_with_its_level)
{
    const Source_file source{
        "x/incidents.cpp",
        "template <typename B> void write_incident(const Generic_logger& logger, std::uint8_t level, B build) {}\n"
        "void a() { write_incident(logger, level_info, [&] { return instance_incident(\"Offer_service\", s); }); }\n"
        "void b()\n{\n    write_incident(\n        logger, level_fatal,\n"
        "        [&] { return incident_object(\"Service_instantiation_error\"); });\n}\n"};
    const auto incidents = scan_incidents({source});
    ASSERT_EQ(incidents.size(), 2U);
    EXPECT_EQ(incidents[0].name, "Offer_service");
    EXPECT_EQ(incidents[0].level, "Info");
    EXPECT_EQ(incidents[0].line, 2);
    EXPECT_EQ(incidents[1].name, "Service_instantiation_error");
    EXPECT_EQ(incidents[1].level, "Fatal");
}

TEST(Log_catalogue_rows, reads_level_first_text_and_section_of_each_row)
{
    const auto rows = read_catalogue_rows("# Log catalogue\n"
                                          "| Context | Description | Carries |\n"
                                          "|---|---|---|\n"
                                          "| `MAIN` | Default context | ... |\n"
                                          "## `MAIN`: the daemon's own messages\n"
                                          "| Level | Message | Meaning |\n"
                                          "|---|---|---|\n"
                                          "| Warn | `Exception:` *text* `caught` | a failure |\n"
                                          "| Debug | `a \\| b` *n* | a bar in the text |\n"
                                          "## `SOIP`: SOME/IP runtime\n"
                                          "| Info | `SD: peer restarted:` *peer* | a restart |\n");
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].context, "MAIN");
    EXPECT_EQ(rows[0].level, "Warn");
    EXPECT_EQ(rows[0].text, "Exception:");
    EXPECT_EQ(rows[0].line, 8);
    EXPECT_EQ(rows[1].text, "a | b");
    EXPECT_EQ(rows[2].context, "SOIP");
    EXPECT_EQ(rows[2].heading, "## `SOIP`: SOME/IP runtime");
}

}  // namespace
}  // namespace testing
}  // namespace flashtally
