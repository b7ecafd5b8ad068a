#pragma once
// Tools configured through a relay file: the program writes "<tool id>.json" in the data folder
// (.vantreel under the home folder, never the VANTREEL_RELAY_DIR override) and the tool, or a patch
// put into its launcher, reads it at start.
//
// apply_via_relay_file writes the whole file anew, owner-only (it holds the key):
//   apiKey     the key as handed over (already deciphered), "" when unset
//   baseUrl    the model's baseUrl; left out when unset
//   modelId    `model` when set (even empty), else `name`; unset or empty refuses the apply
//   modelName  `name` when set, else the model id
// It does not run the launcher patch: the caller does that after a successful write.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kModelIdEmptyForRelay = "Model ID is empty, cannot apply config";

records::ToolConfigResult apply_via_relay_file(std::string_view tool_id, const records::ModelInfo& model);

// The first non-empty text found at the dotted key paths, tried in order.
std::optional<std::string> first_string_at_paths(const nlohmann::json& value,
                                                 const std::optional<std::vector<std::string>>& paths);

}  // namespace vantreel::services::tool_config
