#pragma once
// Taking the program's settings out of Codex when no copy of the user's files was kept (an apply of
// an older build); tool_routes.hpp calls it only when Codex's files show a mark of ours.
//
// restore_codex(tool id, path of config.toml):
//   1. config.toml loses our settings (take_out_codex_settings): every other line stays as it was.
//      A missing file stays missing; a file left with nothing but blank lines (all of it was ours)
//      is removed. Before it changes, the file is kept as .vantreel/codex-config.bak.toml
//      (owner-only); a file that cannot be read or kept stops the restore before anything changes;
//   2. puts .vantreel/codex-auth.bak.json back over auth.json beside config.toml, byte for byte, and
//      deletes the backup only once auth.json was written (a failed write keeps it);
//   3. deletes the relay file .vantreel/codex.json.
// A failure is answered "Failed to restore Codex config: {}"; success with restored_message
// (tool_routes.hpp) for "Codex Desktop" ("codexdesktop") or "Codex CLI", our settings removed.
#include <filesystem>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

records::ToolConfigResult restore_codex(std::string_view tool_id, const std::filesystem::path& config_toml);

}  // namespace vantreel::services::tool_config
