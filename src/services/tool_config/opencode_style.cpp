#include "services/tool_config/opencode_style.hpp"

#include <fmt/format.h>

#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

bool names_our_provider(const nlohmann::json& doc, std::string_view key) {
  auto v = json_text(doc, {key});
  return v && v->size() > kProviderKey.size() && v->starts_with(kProviderKey) && (*v)[kProviderKey.size()] == '/';
}

}  // namespace

nlohmann::json opencode_provider_entry(const std::string& model_id, const std::string& display_name,
                                       const std::string& base_url, const std::string& api_key) {
  nlohmann::json entry = {
      {"npm", "@ai-sdk/openai-compatible"},
      {"name", model_id},
      {"options", {{"baseURL", base_url}, {"apiKey", api_key}}},
      {"models", nlohmann::json::object()},
  };
  entry["models"][model_id] = {{"name", display_name}};
  return entry;
}

Result<void> set_opencode_style_block(nlohmann::json& doc, std::string_view schema_url, nlohmann::json entry,
                                      std::string_view model_id) {
  if (!doc.is_null() && !doc.is_object()) return make_error("the configuration is not a JSON object");
  if (doc.is_null()) doc = nlohmann::json::object();
  if (!doc.contains("$schema")) doc["$schema"] = schema_url;
  if (!doc["provider"].is_object()) doc["provider"] = nlohmann::json::object();
  doc["provider"][std::string(kProviderKey)] = std::move(entry);
  const std::string model = fmt::format("{}/{}", kProviderKey, model_id);
  doc["model"] = model;
  doc["small_model"] = model;
  return {};
}

bool remove_opencode_style_block(nlohmann::json& doc) {
  if (!doc.is_object()) return false;
  bool removed = false;
  if (auto it = doc.find("provider"); it != doc.end() && it->is_object())
    removed = it->erase(std::string(kProviderKey)) > 0;
  for (const char* key : {"model", "small_model"}) {
    if (names_our_provider(doc, key)) {
      doc.erase(key);
      removed = true;
    }
  }
  return removed;
}

std::optional<NamedModel> named_model(const nlohmann::json& doc) {
  auto model = json_text(doc, {"model"});
  if (!model) return std::nullopt;
  const std::size_t slash = model->find('/');
  if (slash == std::string::npos) return std::nullopt;
  NamedModel out;
  out.provider = json_member(doc, {"provider", std::string_view(*model).substr(0, slash)});
  if (out.provider == nullptr) return std::nullopt;
  out.model_id = model->substr(slash + 1);
  return out;
}

std::optional<records::ModelInfo> read_opencode_style_model(const std::filesystem::path& path) {
  auto doc = path.extension() == ".jsonc" ? read_jsonc_file(path) : read_json_file(path);
  if (!doc) return std::nullopt;
  auto named = named_model(*doc);
  if (!named) return std::nullopt;
  const nlohmann::json& provider = *named->provider;
  records::ModelInfo info;
  info.model = named->model_id;
  info.name = json_text(provider, {"models", named->model_id, "name"});
  info.base_url = json_text(provider, {"options", "baseURL"});
  info.api_key = json_text(provider, {"options", "apiKey"});
  info.protocol = "openai";
  return info;
}

Result<Restored> restore_opencode_style_file(const std::filesystem::path& path, std::string_view parse_failure) {
  if (!path_exists(path)) return Restored::NoFile;
  auto loaded = load_tool_json_file(path, JsonSyntax::WithComments);
  if (!loaded.loaded()) return make_error(fmt::format("{} {}", parse_failure, platform::shown_path(path)));
  if (!remove_opencode_style_block(loaded.value)) return Restored::Unchanged;
  if (auto written = write_json_file(path, loaded.value); !written) return make_error(written.error());
  return Restored::Cleaned;
}

}  // namespace vantreel::services::tool_config
