#include "services/tool_config/openclaw_writer.hpp"

#include <fmt/format.h>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string api_type(const ModelInfo& m, const std::string& model_id) {
  if (m.protocol == "anthropic") return "anthropic-messages";
  if (ascii_lower(model_id).find("claude") != std::string::npos) return "anthropic-messages";
  if (ascii_lower(m.base_url.value_or("")).find("anthropic") != std::string::npos) return "anthropic-messages";
  return "openai-completions";
}

// True when `doc` holds an "apiKey" text (at any depth) that is not empty and not `kept`.
bool holds_other_key(const nlohmann::json& doc, const std::string& kept) {
  if (doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (it.key() == "apiKey" && it->is_string() && !it->get<std::string>().empty() && it->get<std::string>() != kept)
        return true;
      if (holds_other_key(*it, kept)) return true;
    }
  } else if (doc.is_array()) {
    for (const auto& v : doc)
      if (holds_other_key(v, kept)) return true;
  }
  return false;
}

nlohmann::json new_config(const std::string& provider_key, const std::string& model_id, const std::string& name,
                          const std::string& base_url, const std::string& key, const std::string& api) {
  const nlohmann::json entry = {
      {"id", model_id},        {"name", name},
      {"contextWindow", 128000}, {"maxTokens", 8192},
      {"input", {"text"}},     {"reasoning", false},
      {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
  };
  nlohmann::json config = {{"models", {{"mode", "merge"}, {"providers", nlohmann::json::object()}}},
                           {"agents", {{"defaults", {{"model", {{"primary", fmt::format("{}/{}", provider_key, model_id)}}}}}}}};
  config["models"]["providers"][provider_key] = {
      {"baseUrl", base_url}, {"apiKey", key}, {"api", api}, {"models", nlohmann::json::array({entry})}};
  return config;
}

}  // namespace

std::filesystem::path openclaw_config_path() { return home_path(".openclaw") / "openclaw.json"; }

ToolConfigResult apply_openclaw(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty, cannot apply config");
  const std::string key = m.api_key.value_or("");
  if (key.empty()) return ToolConfigResult::failure("API Key is empty, cannot apply config");

  const std::filesystem::path path = openclaw_config_path();
  auto former = load_user_json(path, JsonSyntax::Strict);
  if (!former) return ToolConfigResult::failure(fmt::format("OpenClaw config error: {}", former.error()));

  const std::string api = api_type(m, model_id);
  const std::string base_url = effective_base_url(m);
  const std::string provider_key = fmt::format("vt_{}", url_host(base_url));
  const std::string name = display_name(m);
  nlohmann::json config = new_config(provider_key, model_id, name, base_url, key, api);
  if (former->doc.is_object())
    if (auto it = former->doc.find("gateway"); it != former->doc.end()) config["gateway"] = *it;

  if (holds_other_key(former->doc, key))
    if (auto kept = keep_first_backup(path, home_data_dir() / "openclaw-config.bak.json"); !kept)
      return ToolConfigResult::failure(fmt::format("Failed to write openclaw.json: {}", kept.error()));
  if (auto written = write_json_file(path, config, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(fmt::format("Failed to write openclaw.json: {}", written.error()));

  const nlohmann::json relay = {{"apiKey", key},
                                {"baseUrl", base_url},
                                {"modelId", model_id},
                                {"modelName", name},
                                {"protocol", m.protocol.value_or("openai")}};
  // The launcher reads the relay file to start OpenClaw with this model: without it, no success.
  if (auto written = write_json_file(home_data_dir() / "openclaw.json", relay, kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("OpenClaw relay file error: {}", written.error()));

  log::infof(kWriterLogTarget, "[ToolConfigManager] OpenClaw config overwritten: {}/{} ({})", provider_key, model_id, api);
  return ToolConfigResult::ok(
      fmt::format("Model \"{}\" configured for OpenClaw ({}/{}).", name, provider_key, model_id));
}

std::optional<ModelInfo> read_openclaw_model() {
  if (!platform::home_dir()) return std::nullopt;
  auto doc = read_json_file(openclaw_config_path());
  if (!doc) return std::nullopt;
  auto primary = json_text(*doc, {"agents", "defaults", "model", "primary"});
  if (!primary) return std::nullopt;
  const std::size_t slash = primary->find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string provider_key = primary->substr(0, slash);
  const std::string model_id = primary->substr(slash + 1);
  if (provider_key.size() < 3 || !provider_key.starts_with("vt_")) return std::nullopt;
  const nlohmann::json* provider = json_member(*doc, {"models", "providers", provider_key});
  if (provider == nullptr) return std::nullopt;

  ModelInfo info;
  info.model = model_id;
  info.base_url = json_text(*provider, {"baseUrl"});
  info.api_key = json_text(*provider, {"apiKey"});
  const std::string api = json_text(*provider, {"api"}).value_or("openai-completions");
  info.protocol = api.find("anthropic") != std::string::npos ? "anthropic" : "openai";
  if (const nlohmann::json* models = json_member(*provider, {"models"}); models != nullptr && models->is_array()) {
    for (const auto& entry : *models) {
      if (json_text(entry, {"id"}) != std::optional<std::string>(model_id)) continue;
      info.name = json_text(entry, {"name"});
      break;
    }
  }
  return info;
}

}  // namespace vantreel::services::tool_config
