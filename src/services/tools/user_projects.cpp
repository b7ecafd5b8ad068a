#include "services/tools/user_projects.hpp"

#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <system_error>

#include "services/secret_envelope.hpp"
#include "services/tools/lookups.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

Result<ProjectModel> project_model_from_json(const nlohmann::json& model_info) {
  ProjectModel out;
  std::pair<const char*, std::string*> fields[] = {{"model", &out.model_id},
                                                   {"baseUrl", &out.base_url},
                                                   {"anthropicUrl", &out.anthropic_url},
                                                   {"apiKey", &out.api_key}};
  for (auto& [key, slot] : fields) {
    auto it = model_info.find(key);
    if (it == model_info.end() || it->is_null()) continue;
    if (!it->is_string()) return make_error(fmt::format("modelInfo.{} must be a text", key));
    *slot = it->get<std::string>();
  }
  return out;
}

Result<void> apply_user_project_model(const fs::path& models_json, const ProjectModel& model) {
  const std::string shown = utf8::to_valid(platform::path_text(models_json));
  std::string api_key = model.api_key;
  if (!api_key.empty()) {
    std::string plain = decrypt_api_key(api_key);
    if (!plain.empty()) api_key = std::move(plain);
  }

  nlohmann::json doc = nlohmann::json::object();
  std::error_code ec;
  bool present = fs::exists(fs::symlink_status(models_json, ec));
  if (present) {
    // The user's file is only ever edited, never replaced by something it did not hold.
    auto text = read_file(models_json);
    if (!text) return make_error(fmt::format("Failed to read {}: {}", shown, text.error()));
    try {
      doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error&) {
      return make_error(fmt::format("{} is not valid JSON; it was left unchanged", shown));
    }
    if (!doc.is_object()) return make_error(fmt::format("{} does not hold a JSON object; it was left unchanged", shown));
  }
  doc["modelId"] = model.model_id;
  doc["baseUrl"] = model.base_url;
  doc["anthropicUrl"] = model.anthropic_url;
  doc["apiKey"] = api_key;

  std::string text;
  try {
    text = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return make_error(fmt::format("Failed to serialise config: {}", e.what()));
  }
  if (auto w = write_file_atomic(models_json, text); !w) return make_error(fmt::format("Failed to write {}: {}", shown, w.error()));
  return {};
}

Result<std::string> folder_to_open(std::string_view path) {
  fs::path p = platform::path_from_text(path);
  std::error_code ec;
  if (path.empty() || !fs::exists(p, ec)) return make_error(fmt::format("Path does not exist: {}", utf8::to_valid(path)));
  fs::path canonical = fs::canonical(p, ec);
  if (ec) return make_error(fmt::format("Failed to resolve path: {}", ec.message()));
  return normalize_path(utf8::to_valid(platform::path_text(canonical)));
}

}  // namespace vantreel::services::tools
