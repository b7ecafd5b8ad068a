#pragma once
// ZCode ("zcode"): ~/.zcode/v2/config.json (comments allowed on reading), with a provider block
// shaped like OpenCode's: provider "vantreel" {kind, models, name, options, source}, and "model" /
// "small_model" = "vantreel/<model id>". Every other member stays; comments and member order do
// not survive a rewrite. A file that exists but cannot be parsed is never replaced.
//
// The restore takes provider "vantreel" and our model members out, and rewrites the file only
// when something was taken out.
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

std::filesystem::path zcode_config_path();

records::ToolConfigResult apply_zcode(const records::ModelInfo& model);
records::ToolConfigResult restore_zcode();

// The model "model" names ("<provider>/<model id>", any provider): name = the provider's
// models.<id>.name, else the id; baseUrl, apiKey from its options; protocol "anthropic" when its
// kind is "anthropic", else "openai".
std::optional<records::ModelInfo> read_zcode_model();

}  // namespace vantreel::services::tool_config
