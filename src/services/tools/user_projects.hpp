#pragma once
// The user's own AI projects: a launcher, an icon and a "models.json" in which the project reads
// its model under four fixed keys. The program writes those keys and keeps every other member.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "utils/result.hpp"

namespace vantreel::services::tools {

// The four fields of the model record the project file takes ("model", "baseUrl",
// "anthropicUrl", "apiKey"); other members are ignored, a member that is not a text is refused.
struct ProjectModel {
  std::string model_id;
  std::string base_url;
  std::string anthropic_url;
  std::string api_key;  // plain or enveloped
};
Result<ProjectModel> project_model_from_json(const nlohmann::json& model_info);

// Sets "modelId", "baseUrl", "anthropicUrl" and "apiKey" (deciphered) in the file's object.
// A missing file starts from an empty object. A file that exists but cannot be read, is not JSON,
// or is not an object is left as it is and refused. Written atomically, pretty, keys ascending,
// no final line feed.
Result<void> apply_user_project_model(const std::filesystem::path& models_json, const ProjectModel& model);

// The path `open_folder` hands to the opener: the canonical form of an existing path.
Result<std::string> folder_to_open(std::string_view path);

}  // namespace vantreel::services::tools
