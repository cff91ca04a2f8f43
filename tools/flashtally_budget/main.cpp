// flashtally-budget: lists and edits the budget entries that flashtally keeps
// per application.

#include "cli/command_line.hpp"
#include "platform/log/logging.hpp"
#include "platform/per/key_value_storage.hpp"
#include "platform/per/state_directory_lock.hpp"
#include "supervision/persistent_storage.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using flashtally::diagnostics::Persistent_storage_if;

const char* const usage_text =
    "Usage: flashtally-budget [--state-dir DIR] list [--json]\n"
    "       flashtally-budget [--state-dir DIR] put NAME --first-use EPOCH_SECONDS --soft N --hard N --years N\n"
    "                         [--force]\n"
    "\n"
    "Lists or writes the per-application budget entries of flashtally.\n"
    "  list         a table of every entry: application, time of first use (UTC),\n"
    "               budget booked for the completed years (soft, hard), year of use\n"
    "  --json       the list as a JSON array\n"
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
           argument == "--years";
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

void print_table(const std::vector<Listed_entry>& entries)
{
    std::vector<std::array<std::string, 5>> rows{{"APPLICATION", "FIRST USE (UTC)", "ACC SOFT", "ACC HARD", "YEAR"}};
    for (const Listed_entry& listed : entries) {
        if (listed.readable) {
            rows.push_back({printable(listed.name), iso_date(listed.entry.time_of_first_use),
                            std::to_string(listed.entry.limits.soft_limit),
                            std::to_string(listed.entry.limits.hard_limit), std::to_string(listed.entry.years_in_use)});
        } else {
            rows.push_back({printable(listed.name), "unreadable: " + listed.problem, "", "", ""});
        }
    }
    std::array<std::size_t, 5> widths{};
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
}

void print_json(const std::vector<Listed_entry>& entries)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Listed_entry& listed : entries) {
        nlohmann::json item{{"application", listed.name}};
        if (listed.readable) {
            item["time_of_first_use"] = listed.entry.time_of_first_use;
            item["first_use"] = iso_date(listed.entry.time_of_first_use);
            item["acc_soft_limit"] = listed.entry.limits.soft_limit;
            item["acc_hard_limit"] = listed.entry.limits.hard_limit;
            item["years_in_use"] = listed.entry.years_in_use;
        } else {
            item["error"] = listed.problem;
        }
        list.push_back(item);
    }
    std::cout << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

int list_command(const Arguments& arguments)
{
    if (!arguments.operands.empty() || !arguments.options.empty() || arguments.force) {
        throw Usage_error("list takes no arguments besides --json");
    }
    const ara::per::KeyValueStorage kvs(arguments.state_dir, flashtally::diagnostics::budget_storage_name,
                                        ara::per::Open_mode::kReadOnly);
    const std::vector<Listed_entry> entries = read_entries(kvs);
    if (arguments.json) {
        print_json(entries);
    } else {
        print_table(entries);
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
        const std::string booking = "flashtally books budget entries only when it starts, so it books this one at "
                                    "its next start";
        if (!arguments.force) {
            throw std::runtime_error(std::string(held.what()) + ": stop flashtally first (systemctl stop flashtally) "
                                     "or give --force; " + booking);
        }
        std::cerr << program_name << ": --force: " << held.what() << "; " << booking << '\n';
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
