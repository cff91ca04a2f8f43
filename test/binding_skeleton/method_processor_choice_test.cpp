#include "binding/skeleton/method_processor_choice.hpp"
#include "test/support/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using tov::com::cpp_binding::Method_call_processing_mode;
using tov::com::cpp_binding::skeleton::create_method_processor;

struct Mode_case {
    int value;
    Method_call_processing_mode expected;
    bool runs_tasks;
};

class Processor_choice : public ::testing::TestWithParam<Mode_case> {};

TEST_P(Processor_choice, gives_the_processor_of_the_mode_on_the_runtime_pool)
{
    flashtally::testing::Fake_runtime_scope runtime;
    auto processor = create_method_processor(static_cast<Method_call_processing_mode>(GetParam().value));
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->mode(), GetParam().expected);

    std::atomic<int> runs{0};
    std::atomic<bool> on_pool{false};
    const auto caller = std::this_thread::get_id();
    processor->post([&] {
        on_pool = std::this_thread::get_id() != caller;
        ++runs;
    });
    processor->reset();  // waits for the accepted call
    EXPECT_EQ(runs.load(), GetParam().runs_tasks ? 1 : 0);
    EXPECT_EQ(on_pool.load(), GetParam().runs_tasks);
}

INSTANTIATE_TEST_SUITE_P(Modes, Processor_choice,
                         ::testing::Values(Mode_case{1, Method_call_processing_mode::parallel, true},
                                           Mode_case{2, Method_call_processing_mode::sequential, true},
                                           Mode_case{0, Method_call_processing_mode::noop, false},
                                           Mode_case{7, Method_call_processing_mode::noop, false}),
                         [](const ::testing::TestParamInfo<Mode_case>& info) {
                             return "mode_" + std::to_string(info.param.value);
                         });

}  // namespace
