#pragma once

#include "supervision/limits.hpp"
#include "supervision/persistent_storage_if.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace flashtally {
namespace budget_tool {

// The annual budgets the statistics service reports now, by application name as the daemon books them.
struct Annual_budgets {
    bool answered{false};
    // Why there are none, for the user.
    std::string problem;
    std::map<std::string, diagnostics::Limits> by_application;
    // The total writes the service reports, by the same names.
    std::map<std::string, std::uint64_t> total_writes;
};

// Asks the statistics service instance once, over the runtime of the manifest (empty: the installed one), within
// the timeout. Never throws: a failure leaves the budgets unknown with the reason.
Annual_budgets ask_annual_budgets(const std::string& instance_id, const std::string& manifest_path,
                                  std::chrono::milliseconds timeout);

// What the daemon would book for an application at a start now, computed by the supervision itself.
struct In_force {
    std::uint32_t years_in_use{0};
    // None while the annual budget is unknown.
    boost::optional<diagnostics::Limits> acc_limits;
};

In_force in_force_now(const boost::optional<diagnostics::Persistent_storage_if::Entry>& stored, std::int64_t now,
                      const boost::optional<diagnostics::Limits>& year_limits);

}  // namespace budget_tool
}  // namespace flashtally
