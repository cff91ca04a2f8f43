#include "wear/device_wear_skeleton.hpp"
#include "wear/device_wear_skeleton_wrapper.hpp"

#include "platform/com/runtime/component_singleton.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/binding_skeleton/reply_recorder.hpp"
#include "test/support/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::diagnostics::Device_wear;
using flashtally::diagnostics::Device_wear_skeleton;
using flashtally::diagnostics::Device_wear_skeleton_wrapper;
using flashtally::diagnostics::Device_wear_source_if;
using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using flashtally::testing::Reply_recorder;
using flashtally::testing::shared_bytes;
using Interface = quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear;

const std::string device_wear_id = "quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear";

class Settable_source final : public Device_wear_source_if {
public:
    Device_wear read() const override
    {
        if (fail) {
            throw std::runtime_error("sysfs gone");
        }
        return wear;
    }
    Device_wear wear;
    bool fail{false};
};

std::string record_bytes(const Device_wear& wear)
{
    std::vector<std::uint8_t> payload;
    Interface::Read::serialize_output(flashtally::diagnostics::device_wear_record(wear), payload);
    return hex_text(payload);
}

TEST(Device_wear_record, is_19_bytes_of_estimates_then_two_big_endian_counters)
{
    Device_wear wear;
    wear.life_time_estimate_a = 0x02;
    wear.life_time_estimate_b = 0x0B;
    wear.pre_eol_info = 0x03;
    wear.file_system_lifetime_written_kib = 0x0102030405060708ULL;
    wear.device_written_since_boot_kib = 11303012;

    EXPECT_EQ(record_bytes(wear), "02 0b 03 01 02 03 04 05 06 07 08 00 00 00 00 00 ac 78 64");
}

TEST(Device_wear_record, marks_unknown_estimates_with_0x00_and_unknown_counters_with_all_ones)
{
    EXPECT_EQ(record_bytes(Device_wear{}), "00 00 00 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff");
    Device_wear writes_only;
    writes_only.device_written_since_boot_kib = 0;
    EXPECT_EQ(record_bytes(writes_only), "00 00 00 ff ff ff ff ff ff ff ff 00 00 00 00 00 00 00 00");
}

TEST(Device_wear_record, decodes_back_and_refuses_any_other_length)
{
    const auto bytes = hex_bytes("09 0a 02 00 00 00 00 00 00 00 2a ff ff ff ff ff ff ff ff");
    const auto output = Interface::Read::deserialize_output(bytes);
    EXPECT_EQ(output.life_time_estimate_a, 0x09);
    EXPECT_EQ(output.life_time_estimate_b, 0x0A);
    EXPECT_EQ(output.pre_eol_info, 0x02);
    EXPECT_EQ(output.file_system_lifetime_written_kib, 42U);
    EXPECT_EQ(output.device_written_since_boot_kib, 0xFFFFFFFFFFFFFFFFULL);
    for (std::size_t size : {0U, 18U, 20U}) {
        EXPECT_THROW(Interface::Read::deserialize_output(std::vector<std::uint8_t>(size)), std::invalid_argument);
    }
}

class Device_wear_service_test : public ::testing::Test {
protected:
    flashtally::testing::Fake_runtime_scope scope;
    std::shared_ptr<Settable_source> source = std::make_shared<Settable_source>();
    ara::log::Log_capture capture;
};

TEST_F(Device_wear_service_test, answers_read_and_cancel_through_the_runtime_while_offered)
{
    source->wear.life_time_estimate_a = 0x01;
    source->wear.life_time_estimate_b = 0x02;
    source->wear.pre_eol_info = 0x01;
    source->wear.file_system_lifetime_written_kib = 5;
    Device_wear_skeleton_wrapper wrapper(source, "4");
    EXPECT_EQ(scope.runtime().offered_port(device_wear_id, "4"), nullptr) << "nothing is offered by construction";
    wrapper.offer_services();

    auto* port = scope.runtime().offered_port(device_wear_id, "4");
    ASSERT_NE(port, nullptr);
    Reply_recorder read;
    Reply_recorder cancel;
    port->handle_request(1, 1, read.function(), shared_bytes(hex_bytes("00 00 00 00")));
    port->handle_request(0, 2, cancel.function(), shared_bytes(hex_bytes("00 00 00 00")));
    ASSERT_TRUE(read.wait_for(1));
    ASSERT_TRUE(cancel.wait_for(1));

    EXPECT_EQ(read.replies()[0].code, 0U);
    EXPECT_EQ(hex_text(read.replies()[0].payload), "01 02 01 00 00 00 00 00 00 00 05 ff ff ff ff ff ff ff ff");
    EXPECT_EQ(cancel.replies()[0].code, 0U);
    EXPECT_TRUE(cancel.replies()[0].payload.empty());

    wrapper.stop_offer_services();
    EXPECT_EQ(scope.runtime().events(),
              (std::vector<std::string>{"offer " + device_wear_id + " 4", "stop " + device_wear_id + " 4"}));
}

TEST_F(Device_wear_service_test, a_failing_source_is_answered_with_code_2_and_0x11)
{
    source->fail = true;
    Device_wear_skeleton skeleton(source, "1");

    auto future = skeleton.Read({});

    ASSERT_TRUE(future.is_ready());
    try {
        future.get();
        FAIL() << "answered";
    } catch (const Interface::UDSServiceFailed& error) {
        EXPECT_EQ(error.response_code, 0x11);
        EXPECT_STREQ(error.what(), "DataIdentifier_EMMCDeviceWear::UDSServiceFailed::2");
        auto payload = std::make_shared<std::vector<std::uint8_t>>();
        error.serialize_payload(payload);
        EXPECT_EQ(hex_text(*payload), "00 00 00 01 11");
    }
    const auto warnings = capture.records(ara::log::default_context_id());
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].text(), "Failed to provide device wear due to exception: sysfs gone");
}

// Refuses every offer, in front of the shared fake.
class Refusing_runtime final : public tov::com::runtime::Runtime_if {
public:
    explicit Refusing_runtime(std::shared_ptr<flashtally::testing::Fake_runtime> runtime)
        : runtime_(std::move(runtime))
    {
    }
    tov::com::runtime::Service_finder_if& service_finder() override { return runtime_->service_finder(); }
    tov::com::runtime::Thread_pool_factory& thread_pool_factory() override { return runtime_->thread_pool_factory(); }
    void check_provided(const zel::com::runtime::Service_id& service,
                        const zel::com::runtime::Instance_id& instance) override
    {
        runtime_->check_provided(service, instance);
    }
    void start_offer(tov::com::cpp_binding::skeleton::Pport& /*port*/) override
    {
        throw std::runtime_error("port cannot be offered");
    }
    void stop_offer(tov::com::cpp_binding::skeleton::Pport& port) override { runtime_->stop_offer(port); }

private:
    std::shared_ptr<flashtally::testing::Fake_runtime> runtime_;
};

TEST(Device_wear_skeleton_wrapper, a_failing_offer_is_logged_and_stops_nothing)
{
    auto fake = std::make_shared<flashtally::testing::Fake_runtime>();
    tov::com::runtime::Component_singleton component(std::make_shared<Refusing_runtime>(fake));
    const ara::log::Log_capture capture;
    Device_wear_skeleton_wrapper wrapper(std::make_shared<Settable_source>(), "1");

    EXPECT_NO_THROW(wrapper.offer_services());
    EXPECT_NO_THROW(wrapper.stop_offer_services());

    EXPECT_TRUE(fake->events().empty()) << "nothing offered, so nothing withdrawn";
    const auto main = capture.records(ara::log::default_context_id());
    ASSERT_EQ(main.size(), 1U);
    EXPECT_EQ(main[0].level, ara::log::LogLevel::kWarn);
    EXPECT_EQ(main[0].text(), "Device wear DID 0x17F4 not offered: port cannot be offered");
}

}  // namespace
