#include "app/stats_service_builder.hpp"

#include "test/assembly/assembly_mocks.hpp"
#include "test/assembly/journaled_fakes.hpp"

#include "platform/log/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_piece;
using ara::log::Log_record;
using ara::log::LogLevel;
using test::Journal;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::Ref;
using ::testing::StrictMock;
using ::testing::Throw;

constexpr const char pm_instance_id[] = "pm-instance";
constexpr const char own_instance_id[] = "own-instance";

// A StrictMock factory whose operations create journaled fakes; each test states which operations it expects.
class Stats_service_builder_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ON_CALL(config, get_log_period()).WillByDefault([] {
            return boost::optional<std::chrono::minutes>(std::chrono::minutes(5));
        });
        ON_CALL(config, get_pm_instance_id()).WillByDefault([] { return std::string(pm_instance_id); });
        ON_CALL(config, get_own_instance_id()).WillByDefault([this] { return own_id; });
        ON_CALL(signal_handler, register_signals(_))
            .WillByDefault([this](const std::initializer_list<const int>& list) {
                registered_signals.assign(list.begin(), list.end());
                if (registration_fails) {
                    throw std::system_error(0, std::system_category(), "std::signal failed for sig 6");
                }
            });

        ON_CALL(factory, create_periodic_logging_conf(_)).WillByDefault([this](const auto&) {
            return std::make_unique<test::Fake_periodic_logging_conf>(journal, logging_enabled, loop_period);
        });
        ON_CALL(factory, create_io_stats_extraction(_, _)).WillByDefault([this](const auto&, const auto&) {
            auto extraction = std::make_unique<test::Fake_io_stats_extraction>(journal);
            created_extraction = extraction.get();
            return extraction;
        });
        ON_CALL(factory, create_stats_logger()).WillByDefault([this] {
            return std::make_unique<test::Fake_stats_logger>(journal);
        });
        ON_CALL(factory, create_application_scid_converter(_)).WillByDefault([this](const auto&) {
            return std::make_unique<test::Fake_scid_converter>(journal);
        });
        ON_CALL(factory, create_stats_annual_supervision(_)).WillByDefault([this](const auto& provider) {
            supervision_provider = provider;
            return std::make_unique<test::Fake_supervision>(journal, provider);
        });
        ON_CALL(factory, create_periodic_stats(_, _))
            .WillByDefault([this](const auto& supervision, const auto& logger) {
                shared_supervision = supervision;
                shared_logger = logger;
                return std::make_unique<test::Fake_periodic_stats>(journal, supervision, logger);
            });
        ON_CALL(factory, create_empty_periodic_stats()).WillByDefault([this] {
            return std::make_unique<test::Fake_empty_periodic_stats>(journal);
        });
        ON_CALL(factory, create_non_periodic_stats(_, _))
            .WillByDefault([this](const auto& supervision, const auto& logger) {
                shared_supervision = supervision;
                shared_logger = logger;
                return std::make_unique<test::Fake_non_periodic_stats>(journal, supervision, logger);
            });
        ON_CALL(factory, create_sleep_alive_supervised_interrupt_policy(_, _)).WillByDefault([this](auto, const auto&) {
            return std::make_unique<test::Fake_retry_policy>(journal, "interruptible_policy");
        });
        ON_CALL(factory, create_sleep_alive_supervised_policy(_)).WillByDefault([this](auto) {
            return std::make_unique<test::Fake_retry_policy>(journal, "non_interruptible_policy");
        });
        ON_CALL(factory, create_stats_skeleton(_, _, _, _))
            .WillByDefault([this](const auto& supervision, const auto& logger, const auto& converter, const auto&) {
                shared_converter = converter;
                return std::make_unique<test::Fake_stats_skeleton>(journal, supervision, logger, converter);
            });
        ON_CALL(factory, create_empty_stats_skeleton()).WillByDefault([this] {
            return std::make_unique<test::Fake_empty_stats_skeleton>(journal);
        });
        ON_CALL(factory, create_application_state_reporter()).WillByDefault([this] {
            return std::make_unique<test::Fake_application_state_reporter>(journal);
        });
    }

    // The operations every build uses, whatever it decides.
    void expect_common_calls()
    {
        EXPECT_CALL(config, get_log_period());
        EXPECT_CALL(config, get_pm_instance_id());
        EXPECT_CALL(config, get_own_instance_id());
        EXPECT_CALL(signal_handler, register_signals(_));
        EXPECT_CALL(factory, create_periodic_logging_conf(_));
        EXPECT_CALL(factory, create_io_stats_extraction(_, _));
        EXPECT_CALL(factory, create_stats_logger());
        EXPECT_CALL(factory, create_application_scid_converter(_));
        EXPECT_CALL(factory, create_stats_annual_supervision(_));
        EXPECT_CALL(factory, create_non_periodic_stats(_, _));
        EXPECT_CALL(factory, create_application_state_reporter());
    }

    std::unique_ptr<Stats_service_if> build()
    {
        const Stats_service_builder builder(config, signal_handler, factory);
        return builder.build(stop);
    }

    std::atomic<bool> stop{false};
    Journal journal;
    bool logging_enabled{true};
    std::chrono::minutes loop_period{5};
    boost::optional<std::string> own_id{std::string(own_instance_id)};
    bool registration_fails{false};
    std::vector<int> registered_signals;

    StrictMock<test::Mock_config_reader> config;
    StrictMock<test::Mock_signal_handler> signal_handler;
    StrictMock<test::Mock_stats_service_elems_factory> factory;

    test::Fake_io_stats_extraction* created_extraction{nullptr};
    std::weak_ptr<Io_stats_provider_if> supervision_provider;
    std::weak_ptr<Stats_annual_supervision_if> shared_supervision;
    std::weak_ptr<Stats_logger_if> shared_logger;
    std::weak_ptr<Application_scid_converter_if> shared_converter;
};

TEST_F(Stats_service_builder_test, CreatesTheElementsInTheOrderOfTheirStartUpMessages)
{
    {
        InSequence in_order;
        EXPECT_CALL(config, get_log_period());
        EXPECT_CALL(factory,
                    create_periodic_logging_conf(boost::optional<std::chrono::minutes>(std::chrono::minutes(5))));
        EXPECT_CALL(config, get_pm_instance_id());
        EXPECT_CALL(factory, create_io_stats_extraction(std::string(pm_instance_id), Ref(stop)));
        EXPECT_CALL(factory, create_stats_logger());
        EXPECT_CALL(factory,
                    create_application_scid_converter(std::string(FLASHTALLY_CONFIG_DIR "/scid_mapping.json")));
        EXPECT_CALL(factory, create_stats_annual_supervision(_));
        EXPECT_CALL(factory, create_periodic_stats(_, _));
        EXPECT_CALL(factory, create_non_periodic_stats(_, _));
        EXPECT_CALL(signal_handler, register_signals(_));
        EXPECT_CALL(factory, create_sleep_alive_supervised_interrupt_policy(std::chrono::minutes(5), Ref(stop)));
        EXPECT_CALL(config, get_own_instance_id());
        EXPECT_CALL(factory, create_stats_skeleton(_, _, _, std::string(own_instance_id)));
        EXPECT_CALL(factory, create_application_state_reporter());
    }

    const std::unique_ptr<Stats_service_if> service = build();

    ASSERT_NE(service, nullptr);
    EXPECT_THAT(registered_signals, ElementsAre(SIGTERM, SIGABRT, SIGINT));
    EXPECT_THAT(registered_signals, ElementsAre(15, 6, 2));
    EXPECT_THAT(journal.entries,
                ElementsAre("create periodic_logging_conf", "create io_stats_extraction", "create stats_logger",
                            "create scid_converter", "create supervision", "create periodic_stats",
                            "create non_periodic_stats", "create interruptible_policy", "create stats_skeleton",
                            "create application_state_reporter", "destroy periodic_logging_conf"));
}

TEST_F(Stats_service_builder_test, SharedElementsAreHandedToTheirUsersAndReleasedWithTheService)
{
    expect_common_calls();
    EXPECT_CALL(factory, create_periodic_stats(_, _));
    EXPECT_CALL(factory, create_sleep_alive_supervised_interrupt_policy(_, _));
    EXPECT_CALL(factory, create_stats_skeleton(_, _, _, _));

    std::unique_ptr<Stats_service_if> service = build();

    // The supervision reads from the very statistics client that the service initialises.
    ASSERT_NE(created_extraction, nullptr);
    EXPECT_EQ(dynamic_cast<test::Fake_io_stats_extraction*>(supervision_provider.lock().get()), created_extraction);
    // Held by the service and the supervision.
    EXPECT_EQ(supervision_provider.use_count(), 2);
    // Held by the periodic element, the shutdown element and the skeleton.
    EXPECT_EQ(shared_supervision.use_count(), 3);
    EXPECT_EQ(shared_logger.use_count(), 3);
    EXPECT_EQ(shared_converter.use_count(), 1);

    journal.entries.clear();
    service->init();
    service->run();
    service->shutdown();
    EXPECT_THAT(journal.entries,
                ElementsAre("init_proxy io_stats_extraction", "offer_services stats_skeleton",
                            "report_running application_state_reporter", "retry interruptible_policy",
                            "on_shutdown non_periodic_stats", "report_terminating application_state_reporter"));

    service.reset();
    EXPECT_TRUE(supervision_provider.expired());
    EXPECT_TRUE(shared_supervision.expired());
    EXPECT_TRUE(shared_logger.expired());
    EXPECT_TRUE(shared_converter.expired());
}

TEST_F(Stats_service_builder_test, ConverterIsCreatedAndReleasedAtOnceWhenNoOwnInstanceIdIsConfigured)
{
    own_id = boost::none;
    expect_common_calls();
    EXPECT_CALL(factory, create_periodic_stats(_, _));
    EXPECT_CALL(factory, create_sleep_alive_supervised_interrupt_policy(_, _));
    EXPECT_CALL(factory, create_empty_stats_skeleton());

    const std::unique_ptr<Stats_service_if> service = build();

    const auto created_at = std::find(journal.entries.begin(), journal.entries.end(), "create scid_converter");
    const auto destroyed_at = std::find(journal.entries.begin(), journal.entries.end(), "destroy scid_converter");
    ASSERT_NE(created_at, journal.entries.end());
    ASSERT_NE(destroyed_at, journal.entries.end()) << "nothing holds the converter without diagnostic services";
    EXPECT_LT(created_at, destroyed_at);
}

struct Decision_case {
    const char* name;
    bool logging_enabled;
    bool own_id_present;
    bool registration_fails;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Decision_case& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class Stats_service_builder_decision_test : public Stats_service_builder_test,
                                            public ::testing::WithParamInterface<Decision_case> {};

// Each decision follows its own input only; every combination of the three is checked.
TEST_P(Stats_service_builder_decision_test, EachElementFollowsItsOwnDecision)
{
    const Decision_case& decision = GetParam();
    logging_enabled = decision.logging_enabled;
    loop_period = decision.logging_enabled ? std::chrono::minutes(5) : std::chrono::minutes(30);
    if (!decision.own_id_present) {
        own_id = boost::none;
    }
    registration_fails = decision.registration_fails;

    expect_common_calls();
    if (decision.logging_enabled) {
        EXPECT_CALL(factory, create_periodic_stats(_, _));
    } else {
        EXPECT_CALL(factory, create_empty_periodic_stats());
    }
    if (decision.registration_fails) {
        EXPECT_CALL(factory, create_sleep_alive_supervised_policy(loop_period));
    } else {
        EXPECT_CALL(factory, create_sleep_alive_supervised_interrupt_policy(loop_period, Ref(stop)));
    }
    if (decision.own_id_present) {
        EXPECT_CALL(factory, create_stats_skeleton(_, _, _, std::string(own_instance_id)));
    } else {
        EXPECT_CALL(factory, create_empty_stats_skeleton());
    }

    Log_capture capture;
    const std::unique_ptr<Stats_service_if> service = build();
    ASSERT_NE(service, nullptr);

    std::vector<std::string> messages;
    for (const Log_record& record : capture.records(ara::log::default_context_id())) {
        messages.push_back(record.text());
    }
    std::vector<std::string> expected;
    if (decision.registration_fails) {
        const std::string what = std::system_error(0, std::system_category(), "std::signal failed for sig 6").what();
        expected.push_back("Signal handler could not be registered: " + what + " caught");
    }
    if (!decision.own_id_present) {
        expected.push_back("Diagnostics interface will not be activated - own instance id is empty");
    }
    EXPECT_EQ(messages, expected);
}

INSTANTIATE_TEST_SUITE_P(
    AllCombinations, Stats_service_builder_decision_test,
    ::testing::Values(Decision_case{"AllOn", true, true, false}, Decision_case{"LoggingOff", false, true, false},
                      Decision_case{"NoOwnId", true, false, false}, Decision_case{"SignalsFail", true, true, true},
                      Decision_case{"LoggingOffNoOwnId", false, false, false},
                      Decision_case{"LoggingOffSignalsFail", false, true, true},
                      Decision_case{"NoOwnIdSignalsFail", true, false, true},
                      Decision_case{"AllOff", false, false, true}),
    [](const ::testing::TestParamInfo<Decision_case>& info) { return std::string(info.param.name); });

TEST_F(Stats_service_builder_test, FailedRegistrationMessageCarriesTheExceptionTextAsItsOwnPiece)
{
    registration_fails = true;
    own_id = boost::none;
    expect_common_calls();
    EXPECT_CALL(factory, create_periodic_stats(_, _));
    EXPECT_CALL(factory, create_sleep_alive_supervised_policy(_));
    EXPECT_CALL(factory, create_empty_stats_skeleton());

    Log_capture capture;
    build();

    const std::vector<Log_record> records = capture.records(ara::log::default_context_id());
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].level, LogLevel::kDebug);
    const std::string what = std::system_error(0, std::system_category(), "std::signal failed for sig 6").what();
    EXPECT_EQ(records[0].pieces, (std::vector<Log_piece>{std::string("Signal handler could not be registered:"), what,
                                                         std::string("caught")}));
    EXPECT_EQ(records[1].level, LogLevel::kWarn);
    EXPECT_EQ(records[1].pieces, (std::vector<Log_piece>{std::string(
                                     "Diagnostics interface will not be activated - own instance id is empty")}));
}

TEST_F(Stats_service_builder_test, OtherRegistrationFailuresLeaveTheBuildAndReleaseEverythingInReverseOrder)
{
    EXPECT_CALL(config, get_log_period());
    EXPECT_CALL(config, get_pm_instance_id());
    EXPECT_CALL(factory, create_periodic_logging_conf(_));
    EXPECT_CALL(factory, create_io_stats_extraction(_, _));
    EXPECT_CALL(factory, create_stats_logger());
    EXPECT_CALL(factory, create_application_scid_converter(_));
    EXPECT_CALL(factory, create_stats_annual_supervision(_));
    EXPECT_CALL(factory, create_periodic_stats(_, _));
    EXPECT_CALL(factory, create_non_periodic_stats(_, _));
    EXPECT_CALL(signal_handler, register_signals(_)).WillOnce(Throw(std::runtime_error("no signals today")));

    EXPECT_THROW(build(), std::runtime_error);
    EXPECT_THAT(journal.entries,
                ElementsAre("create periodic_logging_conf", "create io_stats_extraction", "create stats_logger",
                            "create scid_converter", "create supervision", "create periodic_stats",
                            "create non_periodic_stats", "destroy non_periodic_stats", "destroy periodic_stats",
                            "destroy supervision", "destroy scid_converter", "destroy stats_logger",
                            "destroy io_stats_extraction", "destroy periodic_logging_conf"));
}

TEST_F(Stats_service_builder_test, FailingElementCreationLeavesTheBuildWithNothingOffered)
{
    EXPECT_CALL(config, get_log_period());
    EXPECT_CALL(config, get_pm_instance_id());
    EXPECT_CALL(factory, create_periodic_logging_conf(_));
    EXPECT_CALL(factory, create_io_stats_extraction(_, _));
    EXPECT_CALL(factory, create_stats_logger());
    EXPECT_CALL(factory, create_application_scid_converter(_));
    EXPECT_CALL(factory, create_stats_annual_supervision(_))
        .WillOnce(Throw(std::runtime_error("storage cannot be opened")));

    try {
        build();
        FAIL() << "the failure must leave the build";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "storage cannot be opened");
    }
    EXPECT_THAT(journal.entries,
                ElementsAre("create periodic_logging_conf", "create io_stats_extraction", "create stats_logger",
                            "create scid_converter", "destroy scid_converter", "destroy stats_logger",
                            "destroy io_stats_extraction", "destroy periodic_logging_conf"));
}

TEST_F(Stats_service_builder_test, BuilderOperationsPassTheConfiguredValuesToTheFactory)
{
    EXPECT_CALL(config, get_log_period()).Times(2);
    EXPECT_CALL(factory, create_periodic_logging_conf(boost::optional<std::chrono::minutes>(std::chrono::minutes(5))))
        .Times(2);
    EXPECT_CALL(config, get_pm_instance_id());
    EXPECT_CALL(factory, create_io_stats_extraction(std::string(pm_instance_id), Ref(stop)));

    const Stats_service_builder builder(config, signal_handler, factory);
    EXPECT_NE(builder.create_periodic_logging_conf(), nullptr);
    EXPECT_NE(builder.create_periodic_logging_conf(), nullptr);
    EXPECT_NE(builder.create_io_stats_extraction(stop), nullptr);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
