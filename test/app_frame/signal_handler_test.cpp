#include "app/signal_handler.hpp"
#include "app/stop_flag.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <system_error>

namespace {

using flashtally::Signal_handler;
using flashtally::diagnostics::handle_stop_signal;
using flashtally::diagnostics::stop_flag;

using Handler = void (*)(int);

Handler installed_handler(int signal_number)
{
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

// Each case starts with default dispositions and a clear flag, and leaves them so.
class Signal_handler_test : public testing::Test {
protected:
    Signal_handler_test() { reset(); }
    ~Signal_handler_test() override { reset(); }

    static void reset()
    {
        for (const int signal_number : {SIGTERM, SIGABRT, SIGINT}) {
            std::signal(signal_number, SIG_DFL);
        }
        stop_flag = false;
    }
};

TEST_F(Signal_handler_test, registers_the_stop_handler_for_every_listed_signal)
{
    const Signal_handler handler(&handle_stop_signal);
    handler.register_signals({SIGTERM, SIGABRT, SIGINT});
    for (const int signal_number : {SIGTERM, SIGABRT, SIGINT}) {
        EXPECT_EQ(installed_handler(signal_number), &handle_stop_signal) << "signal " << signal_number;
    }
}

TEST_F(Signal_handler_test, each_stop_signal_sets_the_flag_and_a_second_one_changes_nothing)
{
    const Signal_handler handler(&handle_stop_signal);
    handler.register_signals({15, 6, 2});
    for (const int signal_number : {SIGTERM, SIGABRT, SIGINT}) {
        stop_flag = false;
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_TRUE(stop_flag.load()) << "signal " << signal_number;
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_TRUE(stop_flag.load()) << "signal " << signal_number;
        // The handler stays installed after delivery.
        EXPECT_EQ(installed_handler(signal_number), &handle_stop_signal);
    }
}

TEST_F(Signal_handler_test, the_first_refused_signal_throws_and_leaves_the_rest_unregistered)
{
    const Signal_handler handler(&handle_stop_signal);
    try {
        handler.register_signals({SIGTERM, 999, SIGINT});
        FAIL() << "an invalid signal number was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), 0);
        EXPECT_EQ(error.code().category(), std::system_category());
        EXPECT_EQ(std::string(error.what()).rfind("std::signal failed for sig 999", 0), 0U) << error.what();
    }
    EXPECT_EQ(installed_handler(SIGTERM), &handle_stop_signal);
    EXPECT_EQ(installed_handler(SIGINT), SIG_DFL);

    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(stop_flag.load());
}

TEST_F(Signal_handler_test, a_signal_that_cannot_be_caught_is_refused_with_its_number)
{
    const Signal_handler handler(&handle_stop_signal);
    try {
        handler.register_signal(SIGKILL);
        FAIL() << "SIGKILL was accepted";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("std::signal failed for sig 9", 0), 0U) << error.what();
    }
}

TEST(Stop_flag, the_handler_only_sets_the_flag_whatever_the_signal_number)
{
    stop_flag = false;
    handle_stop_signal(0);
    EXPECT_TRUE(stop_flag.load());
    handle_stop_signal(SIGTERM);
    EXPECT_TRUE(stop_flag.load());
    stop_flag = false;
}

}  // namespace
