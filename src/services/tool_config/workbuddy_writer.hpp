#pragma once
// WorkBuddy ("workbuddy"): ~/.workbuddy/models.json is replaced by a file that offers exactly the
// chosen model over Chat Completions: {"availableModels": [id], "models": [entry]}.
//
// Guards: a former file that exists but cannot be parsed is never replaced. A former file that
// held an API key the new file does not is kept first as ~/.vantreel/workbuddy-models.bak.json
// (owner-only, taken once).
#include <filesystem>
#include <optional>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kWorkBuddyDefaultModelId = "vantreel-model";

// WorkBuddy's models file, <home>/.workbuddy/models.json.
std::filesystem::path workbuddy_models_path();

records::ToolConfigResult apply_workbuddy(const records::ModelInfo& model);

// The first entry of "models": model = its id, name, apiKey, and baseUrl = its url without the
// trailing "/chat/completions" and "/". No protocol.
std::optional<records::ModelInfo> read_workbuddy_model();

}  // namespace vantreel::services::tool_config
