#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"

namespace tov {
namespace com {
namespace runtime {

// The product runtime: SOME/IP as the deployment manifest describes it. The arguments
// are accepted for compatibility and carry nothing.
Component_singleton::Component_singleton(bool, const std::string&)
    : runtime_(make_someip_runtime(load_someip_settings(default_someip_manifest_path())))
{
    install();
}

}  // namespace runtime
}  // namespace com
}  // namespace tov
