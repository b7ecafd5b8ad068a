#pragma once
// Putting Codex back on its official provider.
//
// restore_codex(tool id, path of config.toml):
//   1. keeps the config.toml it is about to replace as .vantreel/codex-config.bak.toml (owner-only;
//      not when it already holds the official text); a file that cannot be read or kept stops the
//      restore before anything changes;
//   2. writes the official configuration (codex_canonical.hpp) over config.toml;
//   3. puts .vantreel/codex-auth.bak.json back over auth.json beside config.toml, byte for byte, and
//      deletes the backup only once auth.json was written (a failed write keeps it);
//   4. deletes the relay file .vantreel/codex.json.
// Only a failure of steps 1 and 2 is reported ("Failed to restore Codex config: {}"); the answer
// names "Codex Desktop" for "codexdesktop" and "Codex CLI" otherwise.
#include <filesystem>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

records::ToolConfigResult restore_codex(std::string_view tool_id, const std::filesystem::path& config_toml);

}  // namespace vantreel::services::tool_config
