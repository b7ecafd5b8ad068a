#pragma once
// Grok ("grok"): applying a model, reading the applied model back, and restoring the official
// settings.
//
// Files:
//   ~/.grok/config.toml     edited as text: the writer owns the tables [model.vantreel] and
//                           [models] (the whole [models] table, whatever else it held); every
//                           other line stays as it was. Values are TOML basic strings.
//   ~/.vantreel/grok.json   the relay file (owner-only): actualModel, apiKey, baseUrl, envKey,
//                           modelName. The launcher puts apiKey into the variable envKey names.
//
// A config.toml that exists but cannot be read as UTF-8 text is never replaced: apply and
// restore answer success false and leave it. The restore writes config.toml only when it took
// one of the two tables out, so an untouched file keeps its bytes.
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kGrokEnvKey = "VANTREEL_GROK_API_KEY";
inline constexpr std::string_view kXaiBaseUrl = "https://api.x.ai/v1";

// ~/.grok/config.toml (relative without a home folder).
std::filesystem::path grok_config_path();

records::ToolConfigResult apply_grok(const records::ModelInfo& model);
records::ToolConfigResult restore_grok();

// From the relay file alone: name and model = actualModel, baseUrl and apiKey when non-empty,
// protocol "openai". Nothing without a relay file holding a non-empty actualModel.
std::optional<records::ModelInfo> read_grok_model();

}  // namespace vantreel::services::tool_config
