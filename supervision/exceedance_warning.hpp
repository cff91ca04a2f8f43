#pragma once

#include "supervision/stat_record.hpp"

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace flashtally {
namespace diagnostics {

// One warning per run and application on the statistics context, the first time the application has written
// more than its accumulated soft budget (the exceedance DID 0x17F2 reports). Safe to call from several threads.
class Exceedance_warning {
public:
    void warn_once(const std::vector<Stat_record>& records);

private:
    std::mutex warned_mutex;
    std::unordered_set<std::string> warned;
};

}  // namespace diagnostics
}  // namespace flashtally
