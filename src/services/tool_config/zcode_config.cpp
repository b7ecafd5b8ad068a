#include "services/tool_config/zcode_config.hpp"

#include <fmt/format.h>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/opencode_style.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

nlohmann::json zcode_provider_entry(const ModelInfo& m, const std::string& model_id, const std::string& name,
                                    const std::string& base_url, const std::string& key) {
  nlohmann::json entry = {
      {"kind", m.protocol == "anthropic" ? "anthropic" : "openai-compatible"},
      {"models", nlohmann::json::object()},
      {"name", name},
      {"options", {{"apiKey", key}, {"apiKeyRequired", true}, {"baseURL", base_url}}},
      {"source", "custom"},
  };
  entry["models"][model_id] = {{"modalities", {{"input", {"text"}}, {"output", {"text"}}}}, {"name", name}};
  return entry;
}

}  // namespace

std::filesystem::path zcode_config_path() { return home_path(".zcode") / "v2" / "config.json"; }

ToolConfigResult apply_zcode(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty, cannot apply config");
  const std::string base_url = effective_base_url(m);
  std::string key = m.api_key.value_or("");
  if (key.empty()) {
    if (!is_local_url(base_url)) return ToolConfigResult::failure("API Key is empty, cannot apply config");
    key = kLocalPlaceholderKey;
  }
  const std::string name = display_name(m);

  const std::filesystem::path path = zcode_config_path();
  auto loaded = load_user_json(path, JsonSyntax::WithComments);
  if (!loaded) return ToolConfigResult::failure(loaded.error());
  if (auto set = set_opencode_style_block(loaded->doc, kOpenCodeSchemaUrl,
                                          zcode_provider_entry(m, model_id, name, base_url, key), model_id);
      !set)
    return ToolConfigResult::failure(fmt::format("ZCode config error: {}; it was left unchanged", set.error()));
  if (auto written = write_json_file(path, loaded->doc, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(written.error());
  log::infof(kWriterLogTarget, "[ToolConfigManager] ZCode config written to {}", platform::shown_path(path));
  return ToolConfigResult::ok(fmt::format("Model \"{}\" configured for ZCode. Restart ZCode to apply.", name));
}

ToolConfigResult restore_zcode() {
  auto done = restore_opencode_style_file(zcode_config_path(), "Failed to parse ZCode config:");
  if (!done) return ToolConfigResult::failure(done.error());
  if (*done != Restored::Cleaned)
    return ToolConfigResult::ok("ZCode already at defaults \u2014 no config file to update.");
  return ToolConfigResult::ok("ZCode restored \u2014 Vantreel provider removed.");
}

std::optional<ModelInfo> read_zcode_model() {
  auto doc = read_jsonc_file(zcode_config_path());
  if (!doc) return std::nullopt;
  auto named = named_model(*doc);
  if (!named) return std::nullopt;
  const nlohmann::json* provider = named->provider;
  const std::string& model_id = named->model_id;
  ModelInfo info;
  info.model = model_id;
  info.name = json_text(*provider, {"models", model_id, "name"}).value_or(model_id);
  info.base_url = json_text(*provider, {"options", "baseURL"});
  info.api_key = json_text(*provider, {"options", "apiKey"});
  const bool anthropic = json_text(*provider, {"kind"}) == std::optional<std::string>("anthropic");
  info.protocol = anthropic ? "anthropic" : "openai";
  return info;
}

}  // namespace vantreel::services::tool_config
