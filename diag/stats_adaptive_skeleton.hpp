#pragma once

#include "binding/skeleton/d_17f0/data_identifier_flashtally_skeleton.hpp"
#include "diag/application_scid_converter_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "supervision/stat_record.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {

// DID 0x17F0: SCID, accumulated soft budget, total and session writes of the
// first applications, at most max_report_entries of them.
class Stats_adaptive_skeleton : public quon::services::diag::d_17f0::skeleton::DataIdentifier_FlashTallySkeleton {
public:
    using Interface = quon::services::diag::d_17f0::DataIdentifier_FlashTally;

    static constexpr std::size_t max_report_entries = 15;
    static constexpr std::size_t entry_size = 32;

    Stats_adaptive_skeleton(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                            std::shared_ptr<Stats_logger_if> const& logger,
                            std::shared_ptr<Application_scid_converter_if> const& scid_converter,
                            std::string const& instance_id);
    // Ends the calls before the members they use go, also when the owner did not withdraw the offer first.
    ~Stats_adaptive_skeleton() override { end_calls(); }

    zel::com::Future<void> Cancel(std::map<std::string, std::string> const& arguments) override;
    // Always answers with a ready future; every failure becomes UDSServiceFailed (0x11).
    zel::com::Future<Interface::Read::Output> Read(std::map<std::string, std::string> const& arguments) override;

    // Appends the entries of the answer and logs every record that does not fit.
    void serialize(std::vector<std::uint8_t>& out, std::vector<Stat_record> const& records) const;

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
    std::shared_ptr<Application_scid_converter_if> scid_converter;
};

}  // namespace diagnostics
}  // namespace flashtally
