#include "binding/core/future.hpp"
#include "binding/core/transport_exception.hpp"
#include "binding/proxy/handle_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Records what the binding writes, every level enabled.
class Recording_logger final : public tov::com::log::Generic_logger {
public:
    bool is_enabled(std::uint8_t /*level*/) const override { return true; }

    void log(const std::string& text, std::uint8_t level) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(level, text);
    }

    std::vector<std::pair<std::uint8_t, nlohmann::json>> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<std::uint8_t, nlohmann::json>> parsed;
        for (const auto& line : lines_) {
            parsed.emplace_back(line.first, nlohmann::json::parse(line.second));
        }
        return parsed;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::uint8_t, std::string>> lines_;
};

// A method that declares an application error for code 2 and cannot decode the error payload of code 3.
struct Method_with_errors {
    static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,
                                                              const std::vector<std::uint8_t>& /*payload*/)
    {
        if (code == 2U) {
            return std::make_exception_ptr(std::runtime_error("UDSServiceFailed"));
        }
        if (code == 3U) {
            throw std::out_of_range("bad error payload");
        }
        return nullptr;
    }
};

const tov::com::cpp_binding::Service_info info{"some::service", "4"};

TEST(Proxy_handle_error, declared_application_error_reaches_the_caller_with_its_incident)
{
    Recording_logger logger;
    zel::com::Promise<int> promise;
    auto future = promise.get_future();

    tov::com::cpp_binding::proxy::detail::handle_error<Method_with_errors>(logger, info, 1U, 2U, {}, promise);

    EXPECT_THROW(
        {
            try {
                future.get();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "UDSServiceFailed");
                throw;
            }
        },
        std::runtime_error);
    const auto lines = logger.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, 5U);
    EXPECT_EQ(lines[0].second["1_incident"]["1_id"], "Method_call_response_rx");
    EXPECT_EQ(lines[0].second["1_incident"]["4_method_id"], 1);
    EXPECT_EQ(lines[0].second["1_incident"]["5_error_code"], 2);
    EXPECT_EQ(lines[0].second["2_data"]["1_string"], "Exception: UDSServiceFailed");
}

TEST(Proxy_handle_error, failure_while_handling_the_code_becomes_transport_error_138)
{
    Recording_logger logger;
    zel::com::Promise<int> promise;
    auto future = promise.get_future();

    tov::com::cpp_binding::proxy::detail::handle_error<Method_with_errors>(logger, info, 1U, 3U, {}, promise);

    try {
        future.get();
        FAIL() << "no exception";
    } catch (const tov::com::Transport_exception& error) {
        EXPECT_EQ(error.error_code(), 138U);
    }
    const auto lines = logger.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].first, 2U);
    EXPECT_EQ(lines[0].second["1_incident"]["1_id"], "Method_call_deserializer_exception");
    EXPECT_EQ(lines[0].second["1_incident"]["5_error_code"], 3);
    EXPECT_EQ(lines[0].second["2_data"]["1_string"], "bad error payload");
}

TEST(Proxy_handle_error, completed_promise_is_left_alone_and_nothing_escapes_to_the_runtime_thread)
{
    Recording_logger logger;
    zel::com::Promise<int> promise;
    auto future = promise.get_future();
    promise.set_value(7);

    EXPECT_NO_THROW(
        tov::com::cpp_binding::proxy::detail::handle_error<Method_with_errors>(logger, info, 1U, 0x86U, {}, promise));

    EXPECT_EQ(future.get(), 7);
}

}  // namespace
