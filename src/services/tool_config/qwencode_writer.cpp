#include "services/tool_config/qwencode_writer.hpp"

#include <fmt/format.h>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

std::string kind_of(const ModelInfo& m) {
  if (m.protocol == "gemini") return "gemini";
  if (m.protocol == "anthropic") return "anthropic";
  return "openai";
}

std::string env_key_name(const std::string& base_url) {
  std::string host = url_host(base_url);
  for (char& c : host)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return fmt::format("VANTREEL_{}_API_KEY", host);
}

}  // namespace

std::filesystem::path qwencode_settings_path() { return home_path(".qwen") / "settings.json"; }

ToolConfigResult apply_qwencode(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty");
  const std::string base_url = effective_base_url(m);
  const std::string key = m.api_key.value_or("");
  const std::string kind = kind_of(m);
  const std::string env_key = env_key_name(base_url);

  const std::filesystem::path path = qwencode_settings_path();
  auto loaded = load_user_json(path, JsonSyntax::Strict);
  if (!loaded) return ToolConfigResult::failure(loaded.error());
  nlohmann::json doc = loaded->doc;
  const nlohmann::json entry = {{"id", model_id},
                                {"name", display_name(m)},
                                {"baseUrl", base_url},
                                {"description", model_id},
                                {"envKey", env_key}};
  for (auto step : {set_json_member(doc, {"modelProviders", kind}, nlohmann::json::array({entry})),
                    set_json_member(doc, {"env", env_key}, key),
                    set_json_member(doc, {"security", "auth", "selectedType"}, kind),
                    set_json_member(doc, {"model", "name"}, model_id)}) {
    if (!step)
      return ToolConfigResult::failure(
          fmt::format("Qwen Code settings error: {} in {}; it was left unchanged", step.error(), platform::shown_path(path)));
  }
  if (auto written = write_json_file(path, doc, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(written.error());
  log::infof(kWriterLogTarget, "[ToolConfigManager] QwenCode config written: {} ({})", model_id, kind);
  return ToolConfigResult::ok(fmt::format("Model \"{}\" configured for Qwen Code. Restart qwen to apply.", display_name(m)));
}

std::optional<ModelInfo> read_qwencode_model() {
  if (!platform::home_dir()) return std::nullopt;
  auto doc = read_json_file(qwencode_settings_path());
  if (!doc) return std::nullopt;
  auto model = json_text(*doc, {"model", "name"});
  if (!model || model->empty()) return std::nullopt;
  const std::string kind = json_text(*doc, {"security", "auth", "selectedType"}).value_or("openai");
  const nlohmann::json* providers = json_member(*doc, {"modelProviders", kind});
  if (providers == nullptr || !providers->is_array() || providers->empty()) return std::nullopt;
  const nlohmann::json* entry = &providers->front();
  for (const auto& candidate : *providers) {
    if (json_text(candidate, {"id"}) == model) {
      entry = &candidate;
      break;
    }
  }
  ModelInfo info;
  info.model = model;
  info.base_url = json_text(*entry, {"baseUrl"});
  info.name = json_text(*entry, {"name"});
  if (auto env_key = json_text(*entry, {"envKey"})) info.api_key = json_text(*doc, {"env", *env_key});
  info.protocol = kind;
  return info;
}

}  // namespace vantreel::services::tool_config
