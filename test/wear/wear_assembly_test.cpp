#include "wear/device_wear_logger_if.hpp"
#include "wear/device_wear_source_if.hpp"
#include "wear/wear_elems_builder.hpp"
#include "wear/wear_elems_factory_if.hpp"
#include "wear/wear_reporting_periodic_stats.hpp"
#include "wear/wear_reporting_skeletons.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace flashtally::diagnostics;

using Journal = std::shared_ptr<std::vector<std::string>>;

class Recording_periodic final : public Periodic_stats_if {
public:
    explicit Recording_periodic(Journal journal) : journal(std::move(journal)) {}
    void log_stats() override { journal->push_back("statistics lines"); }

private:
    Journal journal;
};

class Recording_wear_logger final : public Device_wear_logger_if {
public:
    Recording_wear_logger(Journal journal, std::string what) : journal(std::move(journal)), what(std::move(what)) {}
    void log_device_wear() override { journal->push_back(what); }

private:
    Journal journal;
    std::string what;
};

class Recording_skeleton final : public Stats_skeleton_if {
public:
    Recording_skeleton(Journal journal, std::string name) : journal(std::move(journal)), name(std::move(name)) {}
    void offer_services() override { journal->push_back("offer " + name); }
    void stop_offer_services() override { journal->push_back("stop " + name); }

private:
    Journal journal;
    std::string name;
};

class Unused_source final : public Device_wear_source_if {
public:
    Device_wear read() const override { return {}; }
};

// Names every element it creates in the journal, so a test sees which ones the builder chose.
class Journaled_factory final : public Wear_elems_factory_if {
public:
    explicit Journaled_factory(Journal journal) : journal(std::move(journal)) {}

    std::unique_ptr<Device_wear_source_if> create_device_wear_source(const Wear_config& config,
                                                                     const std::string& state_directory) const override
    {
        journal->push_back("source " + config.device + " " + state_directory);
        return std::make_unique<Unused_source>();
    }
    std::unique_ptr<Device_wear_logger_if> create_device_wear_logger(
        const std::shared_ptr<const Device_wear_source_if>& source) const override
    {
        journal->push_back(source ? "logger" : "logger without source");
        return std::make_unique<Recording_wear_logger>(journal, "wear line");
    }
    std::unique_ptr<Device_wear_logger_if> create_empty_device_wear_logger() const override
    {
        journal->push_back("empty logger");
        return std::make_unique<Recording_wear_logger>(journal, "nothing");
    }
    std::unique_ptr<Stats_skeleton_if> create_device_wear_skeleton(
        const std::shared_ptr<const Device_wear_source_if>& /*source*/, const std::string& instance_id) const override
    {
        if (refuse_skeleton) {
            throw std::invalid_argument("instance " + instance_id + " is not in the deployment manifest");
        }
        journal->push_back("skeleton " + instance_id);
        return std::make_unique<Recording_skeleton>(journal, "0x17F4");
    }
    std::unique_ptr<Stats_skeleton_if> create_empty_device_wear_skeleton() const override
    {
        journal->push_back("empty skeleton");
        return std::make_unique<Recording_skeleton>(journal, "nothing");
    }

    bool refuse_skeleton{false};

private:
    Journal journal;
};

class Fixed_reader final : public Wear_config_reader_if {
public:
    explicit Fixed_reader(boost::optional<Wear_config> config, bool fail = false)
        : config(std::move(config)), fail(fail)
    {
    }
    boost::optional<Wear_config> read() const override
    {
        if (fail) {
            throw Wear_config_error("flashtally_wear.json: bad value of \"offer_did\": needs true or false",
                                    "offer_did", "needs true or false");
        }
        return config;
    }

private:
    boost::optional<Wear_config> config;
    bool fail;
};

Wear_config offering(const std::string& instance)
{
    Wear_config config;
    config.offer_did = true;
    config.instance = instance;
    return config;
}

class Wear_assembly_test : public ::testing::Test {
protected:
    std::vector<std::string> build(const Wear_config_reader_if& reader)
    {
        const Wear_elems_builder builder(reader, factory, "/var/lib/flashtally");
        builder.create_device_wear_logger();
        builder.create_device_wear_skeleton();
        return *journal;
    }

    Journal journal = std::make_shared<std::vector<std::string>>();
    Journaled_factory factory{journal};
    ara::log::Log_capture capture;
};

TEST_F(Wear_assembly_test, without_a_configuration_every_element_is_empty_and_nothing_is_logged)
{
    EXPECT_EQ(build(Fixed_reader(boost::none)), (std::vector<std::string>{"empty logger", "empty skeleton"}));
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(Wear_assembly_test, a_configuration_without_offer_did_logs_the_wear_but_offers_no_service)
{
    EXPECT_EQ(build(Fixed_reader(Wear_config{})),
              (std::vector<std::string>{"source auto /var/lib/flashtally", "logger", "empty skeleton"}));
}

TEST_F(Wear_assembly_test, offer_did_adds_the_service_under_its_instance)
{
    EXPECT_EQ(build(Fixed_reader(offering("9"))),
              (std::vector<std::string>{"source auto /var/lib/flashtally", "logger", "skeleton 9"}));
}

TEST_F(Wear_assembly_test, a_configuration_that_cannot_be_used_is_warned_about_and_switches_the_wear_off)
{
    EXPECT_EQ(build(Fixed_reader(boost::none, true)), (std::vector<std::string>{"empty logger", "empty skeleton"}));
    const auto main = capture.records(ara::log::default_context_id());
    ASSERT_EQ(main.size(), 1U);
    EXPECT_EQ(main[0].level, ara::log::LogLevel::kWarn);
    EXPECT_EQ(main[0].text(), "Device wear configuration not used: flashtally_wear.json: bad value of \"offer_did\": "
                              "needs true or false");
}

TEST_F(Wear_assembly_test, a_service_the_runtime_cannot_provide_is_warned_about_and_left_out)
{
    factory.refuse_skeleton = true;
    EXPECT_EQ(build(Fixed_reader(offering("x"))),
              (std::vector<std::string>{"source auto /var/lib/flashtally", "logger", "empty skeleton"}));
    bool warned = false;
    for (const auto& record : capture.records(ara::log::default_context_id())) {
        warned = warned || (record.level == ara::log::LogLevel::kWarn &&
                            record.text() == "Device wear DID 0x17F4 not offered: instance x is not in the "
                                             "deployment manifest");
    }
    EXPECT_TRUE(warned);
}

TEST_F(Wear_assembly_test, the_wear_line_follows_the_statistics_lines_of_each_period)
{
    Wear_reporting_periodic_stats periodic(std::make_unique<Recording_periodic>(journal),
                                           std::make_unique<Recording_wear_logger>(journal, "wear line"));
    periodic.log_stats();
    periodic.log_stats();

    EXPECT_EQ(*journal,
              (std::vector<std::string>{"statistics lines", "wear line", "statistics lines", "wear line"}));
}

TEST_F(Wear_assembly_test, the_budget_services_are_offered_and_withdrawn_before_the_wear_service)
{
    Wear_reporting_skeletons skeletons(std::make_unique<Recording_skeleton>(journal, "0x17F0 and 0x17F2"),
                                       std::make_unique<Recording_skeleton>(journal, "0x17F4"));
    skeletons.offer_services();
    skeletons.stop_offer_services();

    EXPECT_EQ(*journal, (std::vector<std::string>{"offer 0x17F0 and 0x17F2", "offer 0x17F4", "stop 0x17F0 and 0x17F2",
                                                  "stop 0x17F4"}));
}

}  // namespace
