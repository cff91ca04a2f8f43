#pragma once

#include "supervision/stats_annual_supervision_if.hpp"

#include <gmock/gmock.h>

#include <vector>

namespace flashtally {
namespace diagnostics {
namespace test {

class Mock_stats_annual_supervision : public Stats_annual_supervision_if {
public:
    MOCK_METHOD(std::vector<Stat_record>, get_stats, (), (override));
    MOCK_METHOD(std::vector<Stat_record>, get_stats_safe, (), (override));
    MOCK_METHOD(void, retry_bookings, (), (override));
};

}  // namespace test
}  // namespace diagnostics
}  // namespace flashtally
