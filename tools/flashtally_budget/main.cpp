// flashtally-budget: lists and edits the budget entries that flashtally keeps
// per application.

#include "app/fixed_paths.hpp"
#include "build_info/build_info.hpp"
#include "cli/command_line.hpp"
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "platform/log/logging.hpp"
#include "platform/per/key_value_storage.hpp"
#include "platform/per/state_directory_lock.hpp"
#include "supervision/persistent_storage.hpp"
#include "supervision/stats_annual_supervision.hpp"
#include "tools/flashtally_budget/budget_now.hpp"
#include "tools/flashtally_budget/forecast.hpp"
#include "wear/sysfs_device_wear_source.hpp"
#include "wear/wear_config_reader.hpp"

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using flashtally::diagnostics::Persistent_storage_if;

const char* const usage_text =
    "Usage: flashtally-budget [--state-dir DIR] list [--json] [--instance ID] [--manifest FILE] [--timeout-ms T]\n"
    "                         [--wear-config FILE]\n"
    "       flashtally-budget [--state-dir DIR] put NAME --first-use EPOCH_SECONDS --soft N --hard N --years N\n"
    "                         [--force]\n"
    "\n"
    "Lists or writes the per-application budget entries of flashtally.\n"
    "  list         a table of every entry: application, time of first use (UTC), what is stored\n"
    "               (the year of use of the last booking and the budget of the years before it,\n"
    "               soft and hard), and what flashtally would book if it started now (the year of\n"
    "               use and the budget accumulated up to it, as DID 0x17F0 reports it); applications\n"
    "               the statistics service knows but the storage lacks are listed too; and a forecast:\n"
    "               the writes per year since the first use and the date the accumulated soft budget\n"
    "               is exceeded at that rate (never, or not before a week of history); with the\n"
    "               rated endurance of the wear configuration, the share of it written and the date\n"
    "               the file system's lifetime writes reach it\n"
    "  --json       the list as one line of JSON\n"
    "  --instance   the statistics service that tells the annual budgets (default: flashtally's\n"
    "               pm_instance_id); --manifest FILE its runtime manifest (default: the installed one)\n"
    "  --timeout-ms how long to wait for the statistics service (default 1500; 0: do not ask)\n"
    "  --wear-config the wear configuration (default " FLASHTALLY_CONFIG_DIR "/flashtally_wear.json)\n"
    "  put          writes one entry, replacing any earlier one, and makes it durable\n"
    "  --force      put although flashtally runs on the directory\n"
    "  --state-dir  the storage directory (default " FLASHTALLY_STATE_DIR ")\n"
    "  --help, --version  this text, the program's version\n"
    "\n"
    "Stop flashtally before put: it books budgets only at its start, and put refuses while it runs.\n"
    "Exit status 0 on success, 1 on bad arguments, a damaged storage or an unreadable entry.\n";

using flashtally::cli::printable;
using flashtally::cli::Usage_error;

constexpr const char* program_name = "flashtally-budget";

struct Arguments {
    std::string state_dir{FLASHTALLY_STATE_DIR};
    std::string command;
    std::vector<std::string> operands;
    std::map<std::string, std::string> options;
    bool json{false};
    bool force{false};
};

bool is_value_option(const std::string& argument)
{
    return argument == "--state-dir" || argument == "--first-use" || argument == "--soft" || argument == "--hard" ||
           argument == "--years" || argument == "--instance" || argument == "--manifest" ||
           argument == "--timeout-ms" || argument == "--wear-config";
}

Arguments parse_arguments(int argc, char** argv)
{
    Arguments arguments;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (is_value_option(argument)) {
            if (index + 1 >= argc) {
                throw Usage_error("option " + argument + " needs a value");
            }
            if (!arguments.options.emplace(argument, argv[++index]).second) {
                throw Usage_error("option " + argument + " given twice");
            }
        } else if (argument == "--json") {
            arguments.json = true;
        } else if (argument == "--force") {
            arguments.force = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw Usage_error("unknown option " + argument);
        } else if (arguments.command.empty()) {
            arguments.command = argument;
        } else {
            arguments.operands.push_back(argument);
        }
    }
    const auto state_dir = arguments.options.find("--state-dir");
    if (state_dir != arguments.options.end()) {
        if (state_dir->second.empty()) {
            throw Usage_error("--state-dir needs a directory");
        }
        arguments.state_dir = state_dir->second;
        arguments.options.erase(state_dir);
    }
    return arguments;
}

static_assert(sizeof(std::time_t) >= 8, "dates past 2038 need a 64-bit time_t");

std::string iso_date(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64] = {};
    if (::gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "@" + std::to_string(seconds);
    }
    return text;
}

struct Listed_entry {
    std::string name;
    bool readable{false};
    Persistent_storage_if::Entry entry;
    std::string problem;
};

std::vector<Listed_entry> read_entries(const ara::per::KeyValueStorage& kvs)
{
    std::vector<Listed_entry> entries;
    for (const std::string& key : kvs.GetAllKeys()) {
        Listed_entry listed;
        listed.name = key;
        try {
            std::array<std::uint8_t, flashtally::diagnostics::stored_entry_size> bytes{};
            kvs.GetValue(key).GetBinary(bytes.data(), bytes.size());
            listed.entry = flashtally::diagnostics::decode_entry(bytes);
            listed.readable = true;
        } catch (const std::exception& error) {
            listed.problem = error.what();
        }
        entries.push_back(listed);
    }
    return entries;
}

// One application of the list: what the storage holds, and what flashtally would book if it started now.
struct Listed_application {
    Listed_entry stored;
    // False for an application the statistics service knows and the storage lacks.
    bool in_storage{true};
    // None while the clock is not plausible: flashtally books nothing then.
    boost::optional<flashtally::budget_tool::In_force> in_force;
    // None without a booked first use, the application's writes or its annual budget.
    boost::optional<flashtally::budget_tool::Write_forecast> forecast;
};

// The file system's lifetime writes against the device's rated endurance, with a wear configuration that names it.
struct Endurance {
    std::uint64_t rated_kib{0};
    flashtally::diagnostics::Device_wear wear;
    // None while the lifetime writes are unknown.
    boost::optional<flashtally::budget_tool::Endurance_forecast> forecast;
};

using flashtally::budget_tool::Forecast_outcome;

std::string reached_text(Forecast_outcome outcome, std::int64_t date)
{
    switch (outcome) {
    case Forecast_outcome::date: return iso_date(date);
    case Forecast_outcome::never: return "never";
    case Forecast_outcome::history_too_short: return "under a week of use";
    }
    return "-";
}

// Every --json output of the tools has its keys in the order they are documented in.
using Json = nlohmann::ordered_json;

Json reached_json(Forecast_outcome outcome, std::int64_t date)
{
    return outcome == Forecast_outcome::date ? Json(iso_date(date)) : Json();
}

std::string percent_text(double percent)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f%%", percent);
    return text;
}

void print_endurance(const Endurance& endurance)
{
    const auto& wear = endurance.wear;
    std::cout << "Rated endurance" << (wear.device.empty() ? "" : " of " + printable(wear.device)) << ": "
              << endurance.rated_kib << " KiB";
    if (!wear.file_system_lifetime_written_kib) {
        std::cout << "; lifetime writes of the file system unknown\n";
        return;
    }
    std::cout << ", " << *wear.file_system_lifetime_written_kib << " KiB written over the life of file system "
              << printable(wear.partition);
    if (endurance.forecast) {
        std::cout << " (" << percent_text(endurance.forecast->used_percent) << " used), reached at this rate: "
                  << reached_text(endurance.forecast->outcome, endurance.forecast->reached);
    }
    std::cout << '\n';
}

Json endurance_json(const Endurance& endurance)
{
    const auto& written = endurance.wear.file_system_lifetime_written_kib;
    const auto& forecast = endurance.forecast;
    return {{"rated_endurance_kib", endurance.rated_kib},
            {"lifetime_written_kib", written ? Json(*written) : Json()},
            {"used_percent", forecast ? Json(forecast->used_percent) : Json()},
            {"reached", forecast ? reached_json(forecast->outcome, forecast->reached) : Json()}};
}

void print_table(const std::vector<Listed_application>& applications, const boost::optional<Endurance>& endurance,
                 bool budgets_answered)
{
    std::vector<std::array<std::string, 10>> rows{{"APPLICATION", "FIRST USE (UTC)", "STORED YEAR", "STORED ACC SOFT",
                                                   "STORED ACC HARD", "YEAR NOW", "ACC SOFT NOW", "ACC HARD NOW",
                                                   "WRITES PER YEAR", "SOFT BUDGET REACHED"}};
    for (const Listed_application& application : applications) {
        const Listed_entry& listed = application.stored;
        std::array<std::string, 10> row{printable(listed.name), "-", "-", "-", "-", "-", "-", "-", "-", "-"};
        if (!application.in_storage) {
            row[1] = "not booked yet";
        } else if (listed.readable) {
            row[1] = iso_date(listed.entry.time_of_first_use);
            row[2] = std::to_string(listed.entry.years_in_use);
            row[3] = std::to_string(listed.entry.limits.soft_limit);
            row[4] = std::to_string(listed.entry.limits.hard_limit);
        } else {
            row[1] = "unreadable: " + listed.problem;
        }
        if (application.in_force) {
            const auto& acc = application.in_force->acc_limits;
            row[5] = std::to_string(application.in_force->years_in_use);
            // ? while the annual budget is unknown.
            row[6] = acc ? std::to_string(acc->soft_limit) : "?";
            row[7] = acc ? std::to_string(acc->hard_limit) : "?";
        }
        if (application.forecast) {
            const auto& forecast = *application.forecast;
            row[8] = forecast.writes_per_year ? std::to_string(*forecast.writes_per_year) : "-";
            row[9] = reached_text(forecast.outcome, forecast.soft_budget_reached);
        } else if (!budgets_answered && application.in_storage && listed.readable) {
            row[8] = "?";
            row[9] = "?";
        }
        rows.push_back(row);
    }
    std::array<std::size_t, 10> widths{};
    for (const auto& row : rows) {
        for (std::size_t column = 0; column + 1 < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                line += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << '\n';
    }
    if (endurance) {
        print_endurance(*endurance);
    }
}

void print_json(const std::vector<Listed_application>& applications, const boost::optional<Endurance>& endurance)
{
    Json list = Json::array();
    for (const Listed_application& application : applications) {
        const Listed_entry& listed = application.stored;
        Json item{{"application", listed.name}};
        if (!application.in_storage) {
            // Nothing stored: only what a start would book.
        } else if (listed.readable) {
            item["time_of_first_use"] = listed.entry.time_of_first_use;
            item["first_use"] = iso_date(listed.entry.time_of_first_use);
            item["acc_soft_limit"] = listed.entry.limits.soft_limit;
            item["acc_hard_limit"] = listed.entry.limits.hard_limit;
            item["years_in_use"] = listed.entry.years_in_use;
        } else {
            item["error"] = listed.problem;
        }
        Json in_force = nullptr;
        if (application.in_force) {
            const auto& acc = application.in_force->acc_limits;
            in_force = {{"years_in_use", application.in_force->years_in_use},
                        {"acc_soft_limit", acc ? Json(acc->soft_limit) : Json()},
                        {"acc_hard_limit", acc ? Json(acc->hard_limit) : Json()}};
        }
        item["in_force"] = in_force;
        const auto& forecast = application.forecast;
        Json forecast_item{
            {"writes_per_year", forecast && forecast->writes_per_year ? Json(*forecast->writes_per_year)
                                                                       : Json()},
            {"soft_budget_reached",
             forecast ? reached_json(forecast->outcome, forecast->soft_budget_reached) : Json()}};
        if (endurance) {
            forecast_item["endurance"] = endurance_json(*endurance);
        }
        item["forecast"] = forecast_item;
        list.push_back(item);
    }
    // One line, as every --json output of the tools.
    std::cout << list.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

// The statistics service instance of flashtally's configuration; empty, with the reason, when it cannot be read.
std::string configured_statistics_instance(std::string& problem)
{
    try {
        const flashtally::diagnostics::Config_reader config(flashtally::diagnostics::config_file_path,
                                                            std::make_unique<flashtally::diagnostics::File_reader>());
        return config.get_pm_instance_id();
    } catch (const std::exception& error) {
        problem = std::string("no statistics service instance to ask (give --instance): ") + error.what();
        return "";
    }
}

// How list asks the statistics service; checked before anything is read.
struct List_options {
    std::chrono::milliseconds timeout{1500};
    std::string manifest;
    // Empty: the instance of flashtally's configuration.
    std::string instance;
    std::string wear_config{flashtally::diagnostics::wear_config_file_path};
};

List_options list_options(const Arguments& arguments)
{
    List_options options;
    for (const auto& [name, value] : arguments.options) {
        if (name == "--timeout-ms") {
            options.timeout = std::chrono::milliseconds(flashtally::cli::parse_unsigned(name, value, 60000));
        } else if (name == "--manifest") {
            flashtally::cli::require_readable_file(name, value);
            options.manifest = value;
        } else if (name == "--wear-config") {
            flashtally::cli::require_readable_file(name, value);
            options.wear_config = value;
        } else if (name == "--instance") {
            if (value.empty()) {
                throw Usage_error("--instance needs a non-empty id");
            }
            options.instance = value;
        } else {
            throw Usage_error(name + " belongs to put");
        }
    }
    if (!arguments.operands.empty() || arguments.force) {
        throw Usage_error(
            "list takes no arguments besides --json, --instance, --manifest, --timeout-ms and --wear-config");
    }
    return options;
}

flashtally::budget_tool::Annual_budgets annual_budgets(const List_options& options)
{
    flashtally::budget_tool::Annual_budgets budgets;
    if (options.timeout.count() == 0) {
        budgets.problem = "the statistics service was not asked (--timeout-ms 0)";
        return budgets;
    }
    const std::string instance =
        options.instance.empty() ? configured_statistics_instance(budgets.problem) : options.instance;
    if (instance.empty()) {
        return budgets;
    }
    return flashtally::budget_tool::ask_annual_budgets(instance, options.manifest, options.timeout);
}

std::vector<Listed_application> applications_now(const std::vector<Listed_entry>& entries,
                                                 const flashtally::budget_tool::Annual_budgets& budgets)
{
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // flashtally books nothing while the clock reads earlier than its build or beyond a service life after it.
    using flashtally::diagnostics::Stats_annual_supervision;
    const Stats_annual_supervision::Clock_reading clock =
        Stats_annual_supervision::judge_clock(now, flashtally::build_info::build_time);
    const bool plausible = clock == Stats_annual_supervision::Clock_reading::plausible;
    const auto in_force = [&](const boost::optional<Persistent_storage_if::Entry>& stored, const std::string& name) {
        const auto reported = budgets.by_application.find(name);
        const bool known = reported != budgets.by_application.end();
        // flashtally books only the applications the statistics service reports.
        if (!plausible || (budgets.answered && !known)) {
            return boost::optional<flashtally::budget_tool::In_force>();
        }
        return boost::make_optional(flashtally::budget_tool::in_force_now(
            stored, now, known ? boost::make_optional(reported->second) : boost::none));
    };
    const auto forecast = [&](const Listed_entry& listed) {
        const auto reported = budgets.by_application.find(listed.name);
        const auto writes = budgets.total_writes.find(listed.name);
        if (!plausible || !listed.readable || reported == budgets.by_application.end() ||
            writes == budgets.total_writes.end()) {
            return boost::optional<flashtally::budget_tool::Write_forecast>();
        }
        return boost::make_optional(
            flashtally::budget_tool::forecast_writes(listed.entry, now, writes->second, reported->second.soft_limit));
    };
    std::vector<Listed_application> applications;
    std::set<std::string> stored_names;
    for (const Listed_entry& listed : entries) {
        stored_names.insert(listed.name);
        // An unreadable entry is booked like a new one, in memory only.
        const auto stored = listed.readable ? boost::make_optional(listed.entry) : boost::none;
        applications.push_back(Listed_application{listed, true, in_force(stored, listed.name), forecast(listed)});
    }
    for (const auto& reported : budgets.by_application) {
        if (stored_names.count(reported.first) == 0) {
            Listed_entry unbooked;
            unbooked.name = reported.first;
            applications.push_back(
                Listed_application{unbooked, false, in_force(boost::none, reported.first), boost::none});
        }
    }
    if (clock == Stats_annual_supervision::Clock_reading::before_build) {
        std::cerr << program_name << ": the clock reads before this program was built: flashtally books nothing "
                  << "until it is plausible\n";
    } else if (clock == Stats_annual_supervision::Clock_reading::beyond_service_life) {
        std::cerr << program_name << ": the clock reads more than "
                  << Stats_annual_supervision::plausible_years_after_build
                  << " years after this program was built: flashtally books nothing until it is plausible\n";
    } else if (!budgets.answered) {
        std::cerr << program_name << ": budgets in force now unknown (?): " << budgets.problem << '\n';
    }
    return applications;
}

// With a wear configuration that names the rated endurance; a configuration that cannot be used is noted.
boost::optional<Endurance> endurance_now(const List_options& options, const std::string& state_dir,
                                         const std::vector<Listed_entry>& entries)
{
    boost::optional<flashtally::diagnostics::Wear_config> config;
    try {
        config = flashtally::diagnostics::Wear_config_reader(options.wear_config,
                                                             std::make_unique<flashtally::diagnostics::File_reader>())
                     .read();
    } catch (const std::exception& error) {
        std::cerr << program_name << ": wear configuration not used: " << error.what() << '\n';
        return boost::none;
    }
    if (!config || !config->rated_endurance_kib) {
        return boost::none;
    }
    Endurance endurance;
    endurance.rated_kib = *config->rated_endurance_kib;
    endurance.wear = flashtally::diagnostics::Sysfs_device_wear_source(*config, state_dir).read();
    // The history of the writes: since the earliest first use the daemon booked.
    boost::optional<std::int64_t> history_start;
    for (const Listed_entry& listed : entries) {
        if (listed.readable && (!history_start || listed.entry.time_of_first_use < *history_start)) {
            history_start = listed.entry.time_of_first_use;
        }
    }
    if (endurance.wear.file_system_lifetime_written_kib) {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        endurance.forecast = flashtally::budget_tool::forecast_endurance(
            *endurance.wear.file_system_lifetime_written_kib, endurance.rated_kib, history_start.value_or(now), now);
    }
    return endurance;
}

int list_command(const Arguments& arguments)
{
    const List_options options = list_options(arguments);
    const ara::per::KeyValueStorage kvs(arguments.state_dir, flashtally::diagnostics::budget_storage_name,
                                        ara::per::Open_mode::kReadOnly);
    const std::vector<Listed_entry> entries = read_entries(kvs);
    const flashtally::budget_tool::Annual_budgets budgets = annual_budgets(options);
    const std::vector<Listed_application> applications = applications_now(entries, budgets);
    const boost::optional<Endurance> endurance = endurance_now(options, arguments.state_dir, entries);
    if (arguments.json) {
        print_json(applications, endurance);
    } else {
        print_table(applications, endurance, budgets.answered);
    }
    int status = 0;
    for (const Listed_entry& listed : entries) {
        if (!listed.readable) {
            std::cerr << "flashtally-budget: entry " << printable(listed.name) << " is unreadable: " << listed.problem
                      << '\n';
            status = 1;
        }
    }
    return status;
}

// Run as root on the directory of the daemon's user, put writes as that user: the daemon could not read a storage
// file that root owns.
void become_owner_of(const std::string& directory)
{
    struct stat status {};
    if (::geteuid() != 0 || ::stat(directory.c_str(), &status) != 0 || status.st_uid == 0) {
        return;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(status.st_gid) != 0 || ::setuid(status.st_uid) != 0) {
        throw std::runtime_error("cannot write as the owner of " + directory + ": " + std::strerror(errno));
    }
}

// Held while the entry is written, so that no daemon starts meanwhile. A running daemon would never see the entry:
// put refuses then, unless forced.
std::unique_ptr<ara::per::State_directory_lock> lock_for_put(const Arguments& arguments)
{
    try {
        return std::make_unique<ara::per::State_directory_lock>(arguments.state_dir);
    } catch (const ara::per::State_directory_lock::Held_elsewhere& held) {
        if (!arguments.force) {
            throw std::runtime_error(std::string(held.what()) +
                                     ": nothing written; stop flashtally first (systemctl stop flashtally), or give "
                                     "--force to write the entry now for the daemon's next start (it books budget "
                                     "entries only when it starts)");
        }
        std::cerr << program_name << ": --force: " << held.what()
                  << "; written now, the running daemon does not see it: flashtally books it at its next start\n";
        return nullptr;
    }
}

int put_command(const Arguments& arguments)
{
    if (arguments.json) {
        throw Usage_error("--json belongs to list");
    }
    if (arguments.operands.size() != 1) {
        throw Usage_error("put needs exactly one application name");
    }
    for (const char* required : {"--first-use", "--soft", "--hard", "--years"}) {
        if (arguments.options.count(required) == 0) {
            throw Usage_error(std::string("put needs ") + required);
        }
    }
    if (arguments.options.size() != 4) {
        throw Usage_error("--instance, --manifest and --timeout-ms belong to list");
    }
    Persistent_storage_if::Entry entry;
    constexpr auto any_u64 = std::numeric_limits<std::uint64_t>::max();
    entry.time_of_first_use = flashtally::cli::parse_signed("--first-use", arguments.options.at("--first-use"));
    entry.limits.soft_limit = flashtally::cli::parse_unsigned("--soft", arguments.options.at("--soft"), any_u64);
    entry.limits.hard_limit = flashtally::cli::parse_unsigned("--hard", arguments.options.at("--hard"), any_u64);
    entry.years_in_use = static_cast<std::uint32_t>(flashtally::cli::parse_unsigned(
        "--years", arguments.options.at("--years"), std::numeric_limits<std::uint32_t>::max()));
    if (entry.years_in_use == 0) {
        throw Usage_error("--years counts from 1");
    }
    const std::string& name = arguments.operands.front();
    if (name.size() > ara::per::Kvs_limits::max_key_size) {
        throw Usage_error("application name of " + std::to_string(name.size()) + " bytes exceeds the limit of " +
                          std::to_string(ara::per::Kvs_limits::max_key_size) + " bytes");
    }

    become_owner_of(arguments.state_dir);
    const std::unique_ptr<ara::per::State_directory_lock> lock = lock_for_put(arguments);
    ara::per::KeyValueStorage kvs(arguments.state_dir, flashtally::diagnostics::budget_storage_name,
                                  ara::per::Open_mode::kStrict);
    const auto bytes = flashtally::diagnostics::encode_entry(entry);
    kvs.SetValue(name, ara::per::KvsType(bytes.data(), bytes.size()));
    kvs.SyncToStorage();
    std::cout << "Stored " << printable(name) << ": first use " << iso_date(entry.time_of_first_use) << ", acc soft "
              << entry.limits.soft_limit << ", acc hard " << entry.limits.hard_limit << ", year "
              << entry.years_in_use << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The storage layer logs nothing in the modes used here; keep stdout for the output anyway.
    ara::log::InitLogging("FTBG", "flashtally-budget", ara::log::LogLevel::kOff, ara::log::LogMode::kConsole, "");
    try {
        for (int index = 1; index < argc; ++index) {
            if (std::string(argv[index]) == "--help" || std::string(argv[index]) == "-h") {
                std::cout << usage_text;
                return 0;
            }
            if (std::string(argv[index]) == "--version") {
                flashtally::cli::print_version(std::cout, program_name);
                return 0;
            }
        }
        const Arguments arguments = parse_arguments(argc, argv);
        if (arguments.command == "list") {
            return list_command(arguments);
        }
        if (arguments.command == "put") {
            return put_command(arguments);
        }
        throw Usage_error(arguments.command.empty() ? "no command given" : "unknown command " + arguments.command);
    } catch (const Usage_error& error) {
        flashtally::cli::print_usage_error(std::cerr, program_name, error.what());
        return flashtally::cli::exit_usage;
    } catch (const std::exception& error) {
        std::cerr << program_name << ": " << error.what() << '\n';
    }
    return 1;
}
