#pragma once
// OpenClaw ("openclaw"): ~/.openclaw/openclaw.json is replaced by a file holding one provider
// "vt_<host key>" with the chosen model as the agents' primary model; of the former content only
// "gateway" survives. The relay file ~/.vantreel/openclaw.json (owner-only) holds the same model
// for the launcher.
//
// Guards: a former file that exists but cannot be parsed is never replaced (success false, file
// unchanged). A former file that held an API key anywhere the new file does not is kept first as
// ~/.vantreel/openclaw-config.bak.json (owner-only, taken once).
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// OpenClaw's configuration file, <home>/.openclaw/openclaw.json.
std::filesystem::path openclaw_config_path();

records::ToolConfigResult apply_openclaw(const records::ModelInfo& model);

// The primary model when it belongs to a "vt_" provider of ours: model, name (from the
// provider's models list), baseUrl, apiKey, protocol ("anthropic" when the provider's api
// contains "anthropic", else "openai").
std::optional<records::ModelInfo> read_openclaw_model();

}  // namespace vantreel::services::tool_config
