#pragma once
// Where Codex keeps its configuration and where the program keeps the relay files that the
// outside tools (and the local Codex proxy) read, plus the lenient JSON file reader they share.
// None of these touches the disk except read_json_file, and none creates a folder.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantreel::services::tool_config {

// $VANTREEL_CODEX_CONFIG_DIR when set, valid UTF-8 and not empty (taken as it stands), else
// <home>/.codex; nothing without either.
std::optional<std::filesystem::path> codex_config_dir();

// $VANTREEL_RELAY_DIR under the same rule, else <home>/.vantreel; nothing without either.
std::optional<std::filesystem::path> relay_dir();

// The whole file parsed as one strict JSON value (no comments, no trailing text, no byte-order
// mark), of any kind. Any failure (missing, unreadable, not UTF-8, not JSON) gives nothing.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

}  // namespace vantreel::services::tool_config
