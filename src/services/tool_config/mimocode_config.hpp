#pragma once
// MiMo Code ("mimocode"): the OpenCode-style block (opencode_style.hpp) in MiMo Code's own file,
// with no relay file and no launcher patch.
//
// Folder: ~/.config/mimocode (relative ".config/mimocode" without a home folder; the reader then
// still looks there). File: mimocode.jsonc when it exists, else mimocode.json; the chosen file
// is read (comments allowed) and written, the other is never touched. A chosen file that exists
// but cannot be parsed is never replaced.
//
// The restore deletes ~/.vantreel/mimocode.json when present and takes the block out of each of
// the two files that exists, rewriting a file only when something was taken out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kMimoCodeSchemaUrl = "https://mimo.xiaomi.com/config.json";

std::filesystem::path mimocode_config_dir();

records::ToolConfigResult apply_mimocode(const records::ModelInfo& model);
records::ToolConfigResult restore_mimocode();

// read_opencode_style_model on mimocode.jsonc, else on mimocode.json.
std::optional<records::ModelInfo> read_mimocode_model();

// The model id after "vantreel/" in the "model" of mimocode.jsonc (else mimocode.json); nothing
// when the file names another provider or none.
std::optional<std::string> mimocode_applied_model();

}  // namespace vantreel::services::tool_config
