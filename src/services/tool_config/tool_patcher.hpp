#pragma once
// The extra step some tools need after their relay file was written (~/.vantreel/<tool>.json):
//   - "hermes": Hermes's own .env and config.yaml are written from hermes.json;
//   - OpenCode: the launcher script of the global npm package "opencode-ai" gets a block that
//     re-applies ~/.vantreel/opencode.json each time OpenCode starts.
// Callers use no result; every step logs under "[Patcher]".
//
// Entry-file patching (patch_entry_file) is idempotent and keeps the original:
//   - "<entry>.vantreel-backup" always holds the launcher as it was before any patch; a patched
//     launcher is rebuilt from it, so patching again never stacks blocks, and an unchanged result
//     is not written again;
//   - a launcher in which no anchor is found is refused: nothing is written, no backup is made;
//   - a patched launcher without its backup (or whose backup is itself patched) is refused;
//   - the launcher is replaced atomically and keeps its mode.
//
// Hermes values are written so that they read back unchanged (.env values quoted when needed,
// YAML scalars quoted when needed; line breaks refused). Before the first rewrite of .env that
// drops or blanks a key it held, .env is kept as ~/.vantreel/hermes-env.bak (owner-only, once).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/model_info.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tool_config {

struct EntryPatch {
  std::vector<std::string> anchors;  // the block goes right before the first anchor found
  std::string marker;                // present in a patched file
  std::string block;
};

enum class EntryPatchOutcome { Patched, AlreadyCurrent };

inline constexpr std::string_view kEntryBackupSuffix = ".vantreel-backup";
inline constexpr std::string_view kOpenCodePatchMarker = "/* [Vantreel-OpenCode-Patched] */";

// The patch for OpenCode's launcher bin/opencode.
EntryPatch opencode_entry_patch();

// Hermes's own folder: $HERMES_HOME (trimmed) when set, else <local app data>/hermes, else
// <home>/.hermes.
std::filesystem::path hermes_home();

// "hermes" runs patch_hermes_config; any other id only logs at Debug.
void patch_tool(std::string_view tool_id);
void patch_hermes_config();
// Restoring Hermes: the generic restore (its relay file and config.yaml go), after the
// OPENAI_API_KEY and OPENAI_BASE_URL lines that patch_hermes_config wrote into .env from the relay
// file are taken out again. A line with another value was set by the user and stays, and without
// a relay file .env is left alone. A .env that cannot be read or rewritten fails the restore
// before anything else changes.
records::ToolConfigResult restore_hermes(std::string_view tool_id, const std::filesystem::path& config_path);
// Finds the global "opencode-ai" package and patches its launcher.
void patch_opencode();

// Patches `entry` (see above). Failures are logged and answered with the same text.
Result<EntryPatchOutcome> patch_entry_file(const std::filesystem::path& entry, const EntryPatch& patch);

// The folder of `package` among the global npm modules: `npm root -g` (bounded in time), else
// ~/.npm-global/lib/node_modules, /usr/local/lib/node_modules, /usr/lib/node_modules (and
// %APPDATA%/npm/node_modules where that variable is set).
std::optional<std::filesystem::path> npm_global_root(std::string_view package);

}  // namespace vantreel::services::tool_config
