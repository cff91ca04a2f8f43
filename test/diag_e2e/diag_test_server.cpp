// Offers both diagnostic services over the real runtime with statistics records
// from a JSON file, until SIGTERM or SIGINT.
//   flashtally-diag-test-server --records FILE [--instance ID] [--address A] [--sd-port P] [--fail]
// FILE: [{"app_name": "...", "scid": 5, "acc_soft": 1000, "total_write": 300, "session_write": 20}, ...];
// an entry without "scid" is unmapped (SCID 0). Prints "ready" once both services are offered.

#include "diag/stats_skeletons_wrapper.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::diagnostics::Stat_record;

class File_supervision final : public flashtally::diagnostics::Stats_annual_supervision_if {
public:
    File_supervision(std::vector<Stat_record> records, bool fail) : records_(std::move(records)), fail_(fail) {}

    std::vector<Stat_record> get_stats() override
    {
        ++calls_;
        if (fail_) {
            throw std::runtime_error("statistics service not available");
        }
        return records_;
    }
    std::vector<Stat_record> get_stats_safe() override { return fail_ ? std::vector<Stat_record>() : records_; }
    void retry_bookings() override {}

    std::size_t calls() const { return calls_.load(); }

private:
    const std::vector<Stat_record> records_;
    const bool fail_;
    std::atomic<std::size_t> calls_{0};
};

class Silent_stats_logger final : public flashtally::diagnostics::Stats_logger_if {
public:
    void info_log_stats(const std::vector<Stat_record>& /*records*/) override {}
    void debug_log_stats(const std::vector<Stat_record>& /*records*/) override {}
};

class Table_scid_converter final : public flashtally::diagnostics::Application_scid_converter_if {
public:
    explicit Table_scid_converter(std::map<std::string, std::uint64_t> scids) : scids_(std::move(scids)) {}

    std::uint64_t get_scid(const std::string& name) const override
    {
        const auto found = scids_.find(name);
        return found != scids_.end() ? found->second : 0;
    }

private:
    const std::map<std::string, std::uint64_t> scids_;
};

struct Server_options {
    std::string records_file;
    std::string instance_id{"1"};
    std::string address{"127.0.0.1"};
    std::uint16_t sd_port{0};
    bool fail{false};
};

Server_options parse(int argc, char** argv)
{
    Server_options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(name + " needs a value");
            }
            return argv[++i];
        };
        if (name == "--records") {
            options.records_file = value();
        } else if (name == "--instance") {
            options.instance_id = value();
        } else if (name == "--address") {
            options.address = value();
        } else if (name == "--sd-port") {
            options.sd_port = static_cast<std::uint16_t>(std::stoul(value()));
        } else if (name == "--fail") {
            options.fail = true;
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    if (options.records_file.empty()) {
        throw std::invalid_argument("--records FILE is required");
    }
    return options;
}

void read_records(const std::string& path, std::vector<Stat_record>& records,
                  std::map<std::string, std::uint64_t>& scids)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    const auto json = nlohmann::json::parse(file);
    for (const auto& entry : json) {
        Stat_record record;
        record.app_name = entry.at("app_name").get<std::string>();
        record.acc_limits.soft_limit = entry.at("acc_soft").get<std::uint64_t>();
        record.total_write = entry.at("total_write").get<std::uint64_t>();
        record.session_write = entry.at("session_write").get<std::uint64_t>();
        if (entry.contains("scid")) {
            scids[record.app_name] = entry.at("scid").get<std::uint64_t>();
        }
        records.push_back(record);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Server_options options = parse(argc, argv);
        std::vector<Stat_record> records;
        std::map<std::string, std::uint64_t> scids;
        read_records(options.records_file, records, scids);

        ara::log::InitLogging("FTDS", "diagnostic test server", ara::log::LogLevel::kOff, ara::log::LogMode::kFile, "");
        // Blocked before the runtime starts its threads, so that sigwait below takes them.
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        sigaddset(&stop_signals, SIGTERM);
        sigaddset(&stop_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

        tov::com::runtime::Someip_settings settings;
        settings.interface_address = options.address;
        if (options.sd_port != 0) {
            settings.sd_port = options.sd_port;
        }
        tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(settings));
        auto supervision = std::make_shared<File_supervision>(records, options.fail);
        flashtally::diagnostics::Stats_skeletons_wrapper wrapper(supervision, std::make_shared<Silent_stats_logger>(),
                                                                 std::make_shared<Table_scid_converter>(scids),
                                                                 options.instance_id);
        wrapper.offer_services();
        std::printf("ready\n");
        std::fflush(stdout);

        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        wrapper.stop_offer_services();
        std::printf("reads %zu\n", supervision->calls());
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flashtally-diag-test-server: %s\n", error.what());
        return 1;
    }
}
