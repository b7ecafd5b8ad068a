#include "services/tool_config/workbuddy_writer.hpp"

#include <fmt/format.h>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kChatPath = "/chat/completions";

bool holds_other_key(const nlohmann::json& doc, const std::string& kept) {
  const nlohmann::json* models = json_member(doc, {"models"});
  if (models == nullptr || !models->is_array()) return false;
  for (const auto& entry : *models) {
    auto key = json_text(entry, {"apiKey"});
    if (key && !key->empty() && *key != kept) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path workbuddy_models_path() { return home_path(".workbuddy") / "models.json"; }

ToolConfigResult apply_workbuddy(const ModelInfo& m) {
  std::string model_id = effective_model_id(m);
  if (model_id.empty()) model_id = kWorkBuddyDefaultModelId;
  std::string name = m.name ? *m.name : m.model.value_or("");
  if (name.empty()) name = model_id;
  const std::string key = m.api_key.value_or("");
  const std::string base = m.base_url.value_or("");
  if (key.empty() || base.empty())
    return ToolConfigResult::failure("WorkBuddy needs both a base URL and an API key \u2014 pick a model first.");

  std::string url = without_trailing_slashes(base);
  if (!url.ends_with(kChatPath)) url += kChatPath;
  const nlohmann::json entry = {{"id", model_id},           {"name", name},
                                {"vendor", url_host(base)}, {"url", url},
                                {"apiKey", key},            {"maxInputTokens", 200000},
                                {"maxOutputTokens", 8192},  {"supportsToolCall", true},
                                {"supportsImages", true}};
  const nlohmann::json file = {{"availableModels", {model_id}}, {"models", nlohmann::json::array({entry})}};

  const std::filesystem::path path = workbuddy_models_path();
  auto former = load_user_json(path, JsonSyntax::Strict);
  if (!former) return ToolConfigResult::failure(fmt::format("WorkBuddy error: {}", former.error()));
  if (holds_other_key(former->doc, key))
    if (auto kept = keep_first_backup(path, home_data_dir() / "workbuddy-models.bak.json"); !kept)
      return ToolConfigResult::failure(fmt::format("WorkBuddy error: {}", kept.error()));
  if (auto written = write_json_file(path, file, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(fmt::format("WorkBuddy error: {}", written.error()));
  return ToolConfigResult::ok(fmt::format(
      "Model \"{}\" applied to WorkBuddy. Fully quit and reopen WorkBuddy, then select it in the model picker.", name));
}

std::optional<ModelInfo> read_workbuddy_model() {
  if (!platform::home_dir()) return std::nullopt;
  auto doc = read_json_file(workbuddy_models_path());
  if (!doc) return std::nullopt;
  const nlohmann::json* models = json_member(*doc, {"models"});
  if (models == nullptr || !models->is_array() || models->empty()) return std::nullopt;
  const nlohmann::json& entry = models->front();
  auto id = json_text(entry, {"id"});
  if (!id || id->empty()) return std::nullopt;
  std::string url = json_text(entry, {"url"}).value_or("");
  while (url.ends_with(kChatPath)) url.resize(url.size() - kChatPath.size());
  url = without_trailing_slashes(std::move(url));
  ModelInfo info;
  info.model = id;
  if (!url.empty()) info.base_url = url;
  info.name = json_text(entry, {"name"});
  info.api_key = json_text(entry, {"apiKey"});
  return info;
}

}  // namespace vantreel::services::tool_config
