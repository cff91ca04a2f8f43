// An owner that destroys a diagnostic skeleton while it is offered and a Read runs: the destruction waits for the
// Read, which still finds the skeleton's collaborators alive (the skeleton holds their last references), and the
// call is answered. Run under AddressSanitizer, a destruction that did not wait shows as a use after free.
#include "diag/stats_adaptive_skeleton.hpp"
#include "diag/stats_budget_skeleton.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/binding_skeleton/reply_recorder.hpp"
#include "test/diag/diag_mocks.hpp"
#include "test/support/fake_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using flashtally::diagnostics::Stat_record;
using flashtally::testing::hex_bytes;
using flashtally::testing::record_of;
using flashtally::testing::Reply_recorder;
using flashtally::testing::shared_bytes;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// Holds every statistics request until opened.
class Gate {
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_entered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return entered_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_{false};
    bool open_{false};
};

struct Skeleton_case {
    const char* name;
    const char* service_id;
    // Makes and offers the skeleton on instance "5".
    std::function<std::shared_ptr<void>(const std::shared_ptr<flashtally::testing::Mock_supervision>&,
                                        const std::shared_ptr<flashtally::testing::Mock_stats_logger>&,
                                        const std::shared_ptr<flashtally::testing::Mock_scid_converter>&)>
        offer;
};

void PrintTo(const Skeleton_case& c, std::ostream* out) { *out << c.name; }

class Offered_skeleton_destroyed : public ::testing::TestWithParam<Skeleton_case> {};

TEST_P(Offered_skeleton_destroyed, DuringAReadWaitsForTheReadWhichIsAnswered)
{
    flashtally::testing::Fake_runtime_scope scope;
    const auto gate = std::make_shared<Gate>();
    auto supervision = std::make_shared<NiceMock<flashtally::testing::Mock_supervision>>();
    auto logger = std::make_shared<NiceMock<flashtally::testing::Mock_stats_logger>>();
    auto converter = std::make_shared<NiceMock<flashtally::testing::Mock_scid_converter>>();
    ON_CALL(*supervision, get_stats()).WillByDefault([gate] {
        gate->pass();
        return std::vector<Stat_record>{record_of("navigation", 1000, 300, 20)};
    });
    ON_CALL(*converter, get_scid(_)).WillByDefault(Return(7));
    std::shared_ptr<void> skeleton = GetParam().offer(supervision, logger, converter);
    // From here on the skeleton holds the collaborators' last references.
    supervision.reset();
    logger.reset();
    converter.reset();

    Reply_recorder reply;
    auto* port = scope.runtime().offered_port(GetParam().service_id, "5");
    ASSERT_NE(port, nullptr);
    port->handle_request(1, 1, reply.function(), shared_bytes(hex_bytes("00 00 00 00")));
    ASSERT_TRUE(gate->wait_entered());

    std::atomic<bool> destroyed{false};
    std::thread owner([&] {
        skeleton.reset();
        destroyed = true;
    });
    // The owner is well into the destruction by now, which must not end while the Read runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    gate->open();
    owner.join();
    ASSERT_TRUE(reply.wait_for(1));
    EXPECT_EQ(reply.replies().front().code, 0U);
    EXPECT_EQ(scope.runtime().offered_port(GetParam().service_id, "5"), nullptr) << "withdrawn by the destruction";
}

INSTANTIATE_TEST_SUITE_P(
    Dids, Offered_skeleton_destroyed,
    ::testing::Values(
        Skeleton_case{"Did17F0", "quon::services::diag::d_17f0::DataIdentifier_FlashTally",
                      [](const auto& supervision, const auto& logger, const auto& converter) {
                          auto skeleton = std::make_shared<flashtally::diagnostics::Stats_adaptive_skeleton>(
                              supervision, logger, converter, "5");
                          skeleton->offer_service();
                          return std::shared_ptr<void>(skeleton);
                      }},
        Skeleton_case{"Did17F2", "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance",
                      [](const auto& supervision, const auto&, const auto&) {
                          auto skeleton =
                              std::make_shared<flashtally::diagnostics::Stats_budget_skeleton>(supervision, "5");
                          skeleton->offer_service();
                          return std::shared_ptr<void>(skeleton);
                      }}),
    [](const ::testing::TestParamInfo<Skeleton_case>& info) { return std::string(info.param.name); });

}  // namespace
