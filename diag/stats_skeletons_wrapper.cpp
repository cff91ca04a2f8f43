#include "diag/stats_skeletons_wrapper.hpp"

namespace flashtally {
namespace diagnostics {

Stats_skeletons_wrapper::Stats_skeletons_wrapper(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                                                 std::shared_ptr<Stats_logger_if> const& logger,
                                                 std::shared_ptr<Application_scid_converter_if> const& scid_converter,
                                                 std::string const& instance_id)
    : flash_tally_skeleton(supervision, logger, scid_converter, instance_id),
      budget_exceedance_skeleton(supervision, instance_id)
{
}

void Stats_skeletons_wrapper::offer_services()
{
    flash_tally_skeleton.offer_service();
    budget_exceedance_skeleton.offer_service();
}

void Stats_skeletons_wrapper::stop_offer_services()
{
    flash_tally_skeleton.stop_offer_service();
    budget_exceedance_skeleton.stop_offer_service();
}

}  // namespace diagnostics
}  // namespace flashtally
