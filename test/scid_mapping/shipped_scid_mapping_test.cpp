#include "diag/application_scid_converter.hpp"

#include "config/file_reader.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace flashtally {
namespace diagnostics {
namespace {

TEST(Shipped_scid_mapping_test, ExampleFileMapsTheDemoApplicationsToDistinctScids)
{
    ara::log::Log_capture capture;

    const Application_scid_converter converter(FLASHTALLY_DEPLOY_DIR "/scid_mapping.json",
                                               std::make_unique<File_reader>());

    for (const auto& record : capture.records()) {
        EXPECT_EQ(record.level, ara::log::LogLevel::kDebug) << record.text();
    }
    std::set<std::uint64_t> scids;
    for (const char* name : {"navigation", "infotainment", "telematics", "voice_assistant", "map_updater"}) {
        const std::uint64_t scid = converter.get_scid(name);
        EXPECT_NE(scid, 0U) << name;
        scids.insert(scid);
    }
    EXPECT_EQ(scids.size(), 5U);
    // The header and one line per application, nothing else.
    EXPECT_EQ(capture.records().size(), 6U);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
