#pragma once

namespace flashtally {
namespace diagnostics {

// The files the daemon reads. Their directory is fixed when the daemon is built, never at run time.
constexpr const char config_file_path[] = FLASHTALLY_CONFIG_DIR "/flashtally.json";
constexpr const char scid_mapping_file_path[] = FLASHTALLY_CONFIG_DIR "/scid_mapping.json";
// Optional: without it the wear of the flash device is neither logged nor offered.
constexpr const char wear_config_file_path[] = FLASHTALLY_CONFIG_DIR "/flashtally_wear.json";

}  // namespace diagnostics
}  // namespace flashtally
