#pragma once
// OpenCode ("opencode" and "opencodedesktop"): applying a model, reading the model back, and
// restoring the official settings.
//
// Files:
//   ~/.config/opencode/opencode.jsonc  read first (comments allowed) and always the file written
//   ~/.config/opencode/opencode.json   read when there is no opencode.jsonc; never written here
//   ~/.vantreel/opencode.json          the relay file (owner-only), read by the launcher block
//                                      (tool_patcher.hpp) at every OpenCode start
// The apply adds provider "vantreel" and points "model" and "small_model" at it
// (opencode_style.hpp), then patches OpenCode's launcher. A configuration that exists but cannot
// be parsed is never replaced: the apply answers success false and changes no file.
//
// The restore deletes the relay file and takes our provider and model members out of both files;
// a file is rewritten only when something was taken out. The launcher patch stays.
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// OpenCode's configuration folder, <home>/.config/opencode.
std::filesystem::path opencode_config_dir();

records::ToolConfigResult apply_opencode(const records::ModelInfo& model);
records::ToolConfigResult restore_opencode();

// opencode.jsonc, else opencode.json (read_opencode_style_model), else the relay file (model =
// modelId, name, baseUrl, apiKey; no protocol). Nothing without a home folder.
std::optional<records::ModelInfo> read_opencode_model();

}  // namespace vantreel::services::tool_config
