#pragma once
// Where Codex keeps its configuration and where the program keeps the relay files that the
// outside tools (and the local Codex proxy) read, the lenient JSON file reader they share, and the
// check of config.toml that runs right before the program starts Codex. None of the folder helpers
// touches the disk, and none creates a folder.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// $VANTREEL_CODEX_CONFIG_DIR when set, valid UTF-8 and not empty (taken as it stands), else
// <home>/.codex; nothing without either.
std::optional<std::filesystem::path> codex_config_dir();

// $VANTREEL_RELAY_DIR under the same rule, else <home>/.vantreel; nothing without either.
std::optional<std::filesystem::path> relay_dir();

// The whole file parsed as one strict JSON value (no comments, no trailing text, no byte-order
// mark), of any kind. Any failure (missing, unreadable, not UTF-8, not JSON) gives nothing.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

// What ensure_canonical_config found; `status` is one of the texts below.
struct CanonicalCheck {
  std::string_view status;
  bool rewritten = false;
};
inline constexpr std::string_view kRelayModeSkip = "relay-mode-skip";      // relay file says relay mode
inline constexpr std::string_view kConfigMissing = "missing";              // no config.toml: canonical text written
inline constexpr std::string_view kSectionMissing = "missing-section";     // no provider table: repaired
inline constexpr std::string_view kConfigDrifted = "drifted";              // table present, settings changed: repaired
inline constexpr std::string_view kAlreadyCanonical = "already-canonical";  // nothing to do

// Brings `config_toml` back to the canonical shape (codex_canonical.hpp) with the local proxy as
// base URL, unless the relay file holds "relayMode": true. A missing file gets the canonical text;
// an existing one is repaired in place, keeping every line that is not ours, and written only when
// it changed. A file that exists but cannot be read as UTF-8 text is left alone and answered with
// an error, as are failures to create the folder or to write.
Result<CanonicalCheck> ensure_canonical_config(const std::filesystem::path& config_toml,
                                               const std::filesystem::path& relay_file);

}  // namespace vantreel::services::tool_config
