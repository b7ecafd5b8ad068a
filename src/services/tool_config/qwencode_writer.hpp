#pragma once
// Qwen Code ("qwencode"): ~/.qwen/settings.json. The apply registers the model as the only
// provider of its authentication type (kind: "gemini", "anthropic", else "openai"), stores the
// key in the "env" table under VANTREEL_<HOST KEY>_API_KEY, and selects both:
//   modelProviders.<kind> = [{id, name, baseUrl, description, envKey}]
//   env.<VANTREEL_..._API_KEY> = key,  security.auth.selectedType = kind,  model.name = model id
// Every other member stays. A settings file that exists but is not valid JSON is never replaced,
// and neither is one where a member on those paths is neither an object nor null.
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// Qwen Code's settings file, <home>/.qwen/settings.json.
std::filesystem::path qwencode_settings_path();

records::ToolConfigResult apply_qwencode(const records::ModelInfo& model);

// model = model.name; from modelProviders.<selectedType or "openai">, the entry whose id is that
// model (else the first): name, baseUrl, and apiKey = env.<its envKey>; protocol = the kind.
std::optional<records::ModelInfo> read_qwencode_model();

}  // namespace vantreel::services::tool_config
