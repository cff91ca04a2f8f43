#pragma once

#include "config/instance_id_provider_if.hpp"
#include "config/log_period_provider_if.hpp"

namespace flashtally {
namespace diagnostics {

// All parameters of the configuration file, read once at construction.
class Config_reader_if : public Log_period_provider_if, public Instance_id_provider_if {
};

}  // namespace diagnostics
}  // namespace flashtally
