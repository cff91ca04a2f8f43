#pragma once

#include "diag/application_scid_converter_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace testing {

class Mock_supervision : public diagnostics::Stats_annual_supervision_if {
public:
    MOCK_METHOD(std::vector<diagnostics::Stat_record>, get_stats, (), (override));
    MOCK_METHOD(std::vector<diagnostics::Stat_record>, get_stats_safe, (), (override));
    MOCK_METHOD(void, retry_bookings, (), (override));
};

class Mock_stats_logger : public diagnostics::Stats_logger_if {
public:
    MOCK_METHOD(void, info_log_stats, (const std::vector<diagnostics::Stat_record>&), (override));
    MOCK_METHOD(void, debug_log_stats, (const std::vector<diagnostics::Stat_record>&), (override));
};

class Mock_scid_converter : public diagnostics::Application_scid_converter_if {
public:
    MOCK_METHOD(std::uint64_t, get_scid, (const std::string&), (const, override));
};

// A record with the fields the readouts look at; the others carry values they must ignore.
inline diagnostics::Stat_record record_of(const std::string& name, std::uint64_t acc_soft, std::uint64_t total_write,
                                          std::uint64_t session_write = 0, std::uint64_t acc_hard = 0)
{
    diagnostics::Stat_record record;
    record.app_name = name;
    record.session_write = session_write;
    record.session_setvalue = 0xAAAA;
    record.total_write = total_write;
    record.total_setvalue = 0xBBBB;
    record.acc_limits = {acc_soft, acc_hard};
    record.year_limits = {0xCCCC, 0xDDDD};
    record.years_in_use = 9;
    return record;
}

}  // namespace testing
}  // namespace flashtally
