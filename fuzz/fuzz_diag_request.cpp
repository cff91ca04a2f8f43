// Request decoding of Read and Cancel of both diagnostic interfaces, through the
// codecs and through the whole dispatch of one call: every input gets exactly one
// reply, 0 when it decodes and 0x80 when it does not, and a decoded map survives
// a round trip. Error payloads and answers are decoded the way a client does.

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/method_impl.hpp"
#include "binding/skeleton/string_map_serialization.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/runtime_if.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/log/logging.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Flash_tally = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using Budget_exceedance = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;
using String_map = std::map<std::string, std::string>;

class Quiet_runtime final : public tov::com::runtime::Runtime_if, private tov::com::runtime::Service_finder_if {
public:
    tov::com::runtime::Service_finder_if& service_finder() override { return *this; }
    tov::com::runtime::Thread_pool_factory& thread_pool_factory() override { return pools_; }
    void check_provided(const zel::com::runtime::Service_id&, const zel::com::runtime::Instance_id&) override {}
    void start_offer(tov::com::cpp_binding::skeleton::Pport&) override {}
    void stop_offer(tov::com::cpp_binding::skeleton::Pport&) override {}

private:
    std::vector<zel::com::runtime::Service_handle> find(const zel::com::runtime::Service_id&,
                                                        const zel::com::runtime::Instance_id&) override
    {
        return {};
    }

    tov::com::runtime::Thread_pool_factory pools_{1};
};

class Inline_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
    tov::com::cpp_binding::Method_call_processing_mode mode() const override
    {
        return tov::com::cpp_binding::Method_call_processing_mode::parallel;
    }
    void reset() override {}
    void post(const std::function<void()>& task) override { task(); }
};

struct Dispatch {
    Dispatch()
    {
        ara::log::InitLogging("FUZZ", "diagnostic request fuzzing", ara::log::LogLevel::kOff, ara::log::LogMode::kFile,
                              "");
    }

    tov::com::runtime::Component_singleton component{std::make_shared<Quiet_runtime>()};
    tov::com::cpp_binding::skeleton::Pport port{zel::com::runtime::Service_id(Flash_tally::service_id),
                                                zel::com::runtime::Instance_id("1"),
                                                tov::com::connector::Service_interface_description{0x20000}};
    tov::com::cpp_binding::skeleton::Method_dispatcher dispatcher{port, std::make_unique<Inline_processor>()};
    tov::com::cpp_binding::skeleton::Method_impl<Flash_tally::Read, false, Flash_tally::Read::Output(String_map const&)>
        read{dispatcher, [](String_map const& arguments) {
                 zel::com::Promise<Flash_tally::Read::Output> promise;
                 auto future = promise.get_future();
                 Flash_tally::Read::Output output;
                 output.entry_count = {static_cast<std::uint8_t>(arguments.size() & 0xFFU)};
                 promise.set_value(output);
                 return future;
             }};
};

template <typename Decode>
bool decodes(Decode&& decode)
{
    try {
        decode();
        return true;
    } catch (const std::out_of_range&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::overflow_error&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Dispatch dispatch;
    const std::vector<std::uint8_t> payload(data, data + size);

    String_map map;
    const bool decoded = decodes([&] { map = Flash_tally::Read::deserialize_arguments(payload); });
    String_map again;
    if (decodes([&] { again = Budget_exceedance::Cancel::deserialize_arguments(payload); }) != decoded ||
        (decoded && again != map)) {
        std::abort();
    }
    if (decoded) {
        std::vector<std::uint8_t> written;
        tov::com::cpp_binding::serialize_string_map(map, written);
        if (tov::com::cpp_binding::deserialize_string_map(written) != map) {
            std::abort();
        }
    }

    int replies = 0;
    std::uint8_t code = 0xFF;
    dispatch.read.method_call_handler(
        1,
        [&](std::uint8_t reply_code, zel::com::runtime::Serialized_payload) {
            ++replies;
            code = reply_code;
        },
        std::make_shared<std::vector<std::uint8_t>>(payload));
    if (replies != 1 || code != (decoded ? 0x00 : 0x80)) {
        std::abort();
    }

    decodes([&] { Flash_tally::UDSServiceFailed error(payload); });
    decodes([&] { Flash_tally::Read::deserialize_output(payload); });
    decodes([&] { Budget_exceedance::Read::deserialize_output(payload); });
    return 0;
}
