#include "services/tool_config/pi_config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/writer_common.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using nlohmann::json;
using records::ToolConfigResult;

namespace {

constexpr std::string_view kTarget = kWriterLogTarget;
constexpr std::string_view kProvider = kProviderKey;

}  // namespace

fs::path pi_agent_dir() { return home_path(fs::path(".pi") / "agent"); }

ToolConfigResult apply_pi(const records::ModelInfo& model) {
  const std::optional<std::string>& chosen = model.model ? model.model : model.name;
  if (!chosen || chosen->empty()) return ToolConfigResult::failure("Model ID is empty");
  const std::string& id = *chosen;

  const bool anthropic = model.protocol == "anthropic" && model.anthropic_url;
  const std::string api = anthropic ? "anthropic-messages" : "openai-completions";
  std::string base = anthropic ? *model.anthropic_url : model.base_url.value_or(std::string(kOpenAiBaseUrl));
  base = without_trailing_slashes(std::move(base));

  const fs::path models_path = pi_agent_dir() / "models.json";
  const fs::path settings_path = pi_agent_dir() / "settings.json";
  // Both files are checked before either is written, so a refusal changes nothing.
  auto models = load_json_object(models_path);
  if (!models) return ToolConfigResult::failure(models.error());
  auto settings = load_json_object(settings_path);
  if (!settings) return ToolConfigResult::failure(settings.error());

  json& providers = (*models)["providers"];
  if (!providers.is_object()) providers = json::object();
  providers[std::string(kProvider)] = json{{"api", api},
                                           {"apiKey", model.api_key.value_or("")},
                                           {"baseUrl", base},
                                           {"models", json::array({json{{"id", id}}})}};
  if (auto written = write_json_file(models_path, *models, kSecretFileMode); !written)
    return ToolConfigResult::failure(written.error());

  (*settings)["defaultProvider"] = kProvider;
  (*settings)["defaultModel"] = id;
  if (auto written = write_json_file(settings_path, *settings); !written)
    return ToolConfigResult::failure(written.error());

  log::infof(kTarget, "[ToolConfigManager] Pi configured: provider={}, model={}, api={}", kProvider, id, api);
  return ToolConfigResult::ok(
      fmt::format("Model \"{}\" configured for Pi ({}). Restart pi to apply.", model.name.value_or(id), api));
}

std::optional<records::ModelInfo> read_pi_model() {
  auto settings = read_json_file(pi_agent_dir() / "settings.json");
  if (!settings || !settings->is_object()) return std::nullopt;
  auto provider_name = settings->find("defaultProvider");
  auto default_model = settings->find("defaultModel");
  if (provider_name == settings->end() || !provider_name->is_string() || default_model == settings->end() ||
      !default_model->is_string() || default_model->get_ref<const std::string&>().empty())
    return std::nullopt;

  auto models = read_json_file(pi_agent_dir() / "models.json");
  if (!models) return std::nullopt;
  const json* provider = nullptr;
  try {
    json::json_pointer pointer("/providers/" + provider_name->get<std::string>());
    if (models->contains(pointer)) provider = &models->at(pointer);
  } catch (const json::exception&) {
    return std::nullopt;  // a provider name that is no valid pointer finds nothing
  }
  if (!provider) return std::nullopt;

  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!provider->is_object()) return std::nullopt;
    auto it = provider->find(key);
    if (it == provider->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  records::ModelInfo info;
  info.name = default_model->get<std::string>();
  info.model = info.name;
  info.api_key = text("apiKey");
  if (text("api") == std::optional<std::string>("anthropic-messages")) {
    info.anthropic_url = text("baseUrl");
    info.protocol = "anthropic";
  } else {
    info.base_url = text("baseUrl");
    info.protocol = "openai";
  }
  return info;
}

ToolConfigResult restore_pi() {
  std::vector<std::string> left;  // files we could not clean

  const fs::path models_path = pi_agent_dir() / "models.json";
  auto models = load_tool_json_file(models_path);
  if (models.failed()) {
    left.push_back(platform::shown_path(models_path));
  } else if (models.loaded() && models.value.is_object()) {
    auto providers = models.value.find("providers");
    if (providers != models.value.end() && providers->is_object()) {
      providers->erase(std::string(kProvider));
      if (auto written = write_json_file(models_path, models.value, kSecretFileMode); !written)
        log::warnf(kTarget, "[ToolConfigManager] {}", written.error());
    }
  }

  const fs::path settings_path = pi_agent_dir() / "settings.json";
  auto settings = load_tool_json_file(settings_path);
  if (settings.failed()) {
    left.push_back(platform::shown_path(settings_path));
  } else if (settings.loaded()) {
    if (settings.value.is_object()) {
      settings.value.erase("defaultProvider");
      settings.value.erase("defaultModel");
    }
    if (auto written = write_json_file(settings_path, settings.value); !written)
      log::warnf(kTarget, "[ToolConfigManager] {}", written.error());
  }

  if (!left.empty())
    return ToolConfigResult::failure(fmt::format(
        "Pi not fully restored: {} could not be read as JSON and was left unchanged", fmt::join(left, " and ")));
  return ToolConfigResult::ok(
      "Pi restored \u2014 vantreel provider removed, defaults cleared. Pi will fall back to its built-in providers on "
      "next launch.");
}

}  // namespace vantreel::services::tool_config
