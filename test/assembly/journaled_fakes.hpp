#pragma once

#include "app/application_state_reporter_if.hpp"
#include "app/non_periodic_stats_if.hpp"
#include "app/periodic_stats_if.hpp"
#include "app/retry_policy_if.hpp"
#include "app/stats_skeleton_if.hpp"
#include "config/periodic_logging_conf_if.hpp"
#include "diag/application_scid_converter_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "stats_client/io_stats_extraction_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace test {

// What the fake elements went through, in order: "create X", "destroy X" and the calls the service made.
class Journal {
public:
    void add(std::string entry) { entries.push_back(std::move(entry)); }
    std::vector<std::string> entries;
};

// Writes the element's creation and destruction to the journal.
class Journaled {
public:
    Journaled(Journal& journal, std::string name) : journal(journal), name(std::move(name))
    {
        journal.add("create " + this->name);
    }
    virtual ~Journaled() { journal.add("destroy " + name); }
    Journaled(const Journaled&) = delete;
    Journaled& operator=(const Journaled&) = delete;

protected:
    void note(const std::string& call) const { journal.add(call + " " + name); }

private:
    Journal& journal;
    std::string name;
};

class Fake_periodic_logging_conf : public Periodic_logging_conf_if, public Journaled {
public:
    Fake_periodic_logging_conf(Journal& journal, bool enabled, std::chrono::minutes period)
        : Journaled(journal, "periodic_logging_conf"), enabled(enabled), period(period)
    {
    }
    bool is_enabled() const override { return enabled; }
    std::chrono::minutes get_period() const override { return period; }

private:
    bool enabled;
    std::chrono::minutes period;
};

class Fake_io_stats_extraction : public Io_stats_extraction_if, public Journaled {
public:
    explicit Fake_io_stats_extraction(Journal& journal) : Journaled(journal, "io_stats_extraction") {}
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override { return {}; }
    void init_proxy() override { note("init_proxy"); }
};

class Fake_stats_logger : public Stats_logger_if, public Journaled {
public:
    explicit Fake_stats_logger(Journal& journal) : Journaled(journal, "stats_logger") {}
    void info_log_stats(const std::vector<Stat_record>& /*records*/) override {}
    void debug_log_stats(const std::vector<Stat_record>& /*records*/) override {}
};

class Fake_scid_converter : public Application_scid_converter_if, public Journaled {
public:
    explicit Fake_scid_converter(Journal& journal) : Journaled(journal, "scid_converter") {}
    std::uint64_t get_scid(const std::string& /*name*/) const override { return 0; }
};

class Fake_supervision : public Stats_annual_supervision_if, public Journaled {
public:
    Fake_supervision(Journal& journal, std::shared_ptr<Io_stats_provider_if> provider)
        : Journaled(journal, "supervision"), provider(std::move(provider))
    {
    }
    std::vector<Stat_record> get_stats() override { return {}; }
    std::vector<Stat_record> get_stats_safe() override { return {}; }
    void retry_bookings() override {}

    std::shared_ptr<Io_stats_provider_if> provider;
};

// Keeps the shares it was given, as the real elements do.
class Fake_periodic_stats : public Periodic_stats_if, public Journaled {
public:
    Fake_periodic_stats(Journal& journal, std::shared_ptr<Stats_annual_supervision_if> supervision,
                        std::shared_ptr<Stats_logger_if> logger)
        : Journaled(journal, "periodic_stats"), supervision(std::move(supervision)), logger(std::move(logger))
    {
    }
    void log_stats() override { note("log_stats"); }

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
};

class Fake_empty_periodic_stats : public Periodic_stats_if, public Journaled {
public:
    explicit Fake_empty_periodic_stats(Journal& journal) : Journaled(journal, "empty_periodic_stats") {}
    void log_stats() override { note("log_stats"); }
};

class Fake_non_periodic_stats : public Non_periodic_stats_if, public Journaled {
public:
    Fake_non_periodic_stats(Journal& journal, std::shared_ptr<Stats_annual_supervision_if> supervision,
                            std::shared_ptr<Stats_logger_if> logger)
        : Journaled(journal, "non_periodic_stats"), supervision(std::move(supervision)), logger(std::move(logger))
    {
    }
    void on_shutdown() override { note("on_shutdown"); }

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
};

// Ends the loop at once.
class Fake_retry_policy : public Retry_policy_if, public Journaled {
public:
    Fake_retry_policy(Journal& journal, std::string name) : Journaled(journal, std::move(name)) {}
    bool retry() const override
    {
        note("retry");
        return false;
    }
};

class Fake_stats_skeleton : public Stats_skeleton_if, public Journaled {
public:
    Fake_stats_skeleton(Journal& journal, std::shared_ptr<Stats_annual_supervision_if> supervision,
                        std::shared_ptr<Stats_logger_if> logger,
                        std::shared_ptr<Application_scid_converter_if> scid_converter)
        : Journaled(journal, "stats_skeleton"),
          supervision(std::move(supervision)),
          logger(std::move(logger)),
          scid_converter(std::move(scid_converter))
    {
    }
    void offer_services() override { note("offer_services"); }
    void stop_offer_services() override { note("stop_offer_services"); }

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
    std::shared_ptr<Application_scid_converter_if> scid_converter;
};

class Fake_empty_stats_skeleton : public Stats_skeleton_if, public Journaled {
public:
    explicit Fake_empty_stats_skeleton(Journal& journal) : Journaled(journal, "empty_stats_skeleton") {}
    void offer_services() override { note("offer_services"); }
    void stop_offer_services() override { note("stop_offer_services"); }
};

class Fake_application_state_reporter : public Application_state_reporter_if, public Journaled {
public:
    explicit Fake_application_state_reporter(Journal& journal) : Journaled(journal, "application_state_reporter") {}
    void report_running() override { note("report_running"); }
    void report_terminating() override { note("report_terminating"); }
};

}  // namespace test
}  // namespace diagnostics
}  // namespace flashtally
