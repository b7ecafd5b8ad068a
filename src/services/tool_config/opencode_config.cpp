#include "services/tool_config/opencode_config.hpp"

#include <fmt/format.h>

#include <system_error>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/opencode_style.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/tool_patcher.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kAlreadyDefault = "OpenCode already at defaults - no config file to update.";

std::filesystem::path relay_path() { return home_data_dir() / "opencode.json"; }

// opencode.jsonc, else opencode.json, else an empty object.
Result<nlohmann::json> load_config() {
  for (const char* name : {"opencode.jsonc", "opencode.json"}) {
    auto loaded = load_user_json(opencode_config_dir() / name, JsonSyntax::WithComments);
    if (!loaded) return make_error(loaded.error());
    if (loaded->existed) return std::move(loaded->doc);
  }
  return nlohmann::json::object();
}

}  // namespace

std::filesystem::path opencode_config_dir() { return home_path(".config") / "opencode"; }

ToolConfigResult apply_opencode(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty, cannot apply config");
  const std::string base_url = effective_base_url(m);
  const std::string key = m.api_key.value_or("");
  const std::string name = display_name(m);
  const nlohmann::json relay = {{"apiKey", key},     {"baseUrl", base_url},     {"modelId", model_id},
                                {"modelName", name}, {"providerName", model_id}};

  auto config = load_config();
  if (!config) return ToolConfigResult::failure(config.error());
  if (auto set = set_opencode_style_block(*config, kOpenCodeSchemaUrl, opencode_provider_entry(model_id, name, base_url, key),
                                          model_id);
      !set)
    return ToolConfigResult::failure(fmt::format("OpenCode config error: {}; it was left unchanged", set.error()));

  const std::filesystem::path target = opencode_config_dir() / "opencode.jsonc";
  if (auto written = write_json_file(target, *config, secret_mode_if_new(target)); !written)
    return ToolConfigResult::failure(written.error());
  if (auto written = write_json_file(relay_path(), relay, kSecretFileMode); !written)
    return ToolConfigResult::failure(written.error());
  log::infof(kWriterLogTarget, "[ToolConfigManager] OpenCode config written to {}", platform::shown_path(relay_path()));

  patch_opencode();
  return ToolConfigResult::ok(
      fmt::format("Model \"{}\" configured for OpenCode. Use /models in TUI to select vantreel/{}.", name, model_id));
}

ToolConfigResult restore_opencode() {
  std::error_code ec;
  std::filesystem::remove(relay_path(), ec);
  const std::filesystem::path primary = opencode_config_dir() / "opencode.jsonc";
  if (!path_exists(primary)) return ToolConfigResult::ok(std::string(kAlreadyDefault));
  bool cleaned = false;
  for (const auto& path : {primary, opencode_config_dir() / "opencode.json"}) {
    auto done = restore_opencode_style_file(path, "Failed to parse OpenCode config:");
    if (!done) return ToolConfigResult::failure(done.error());
    cleaned = cleaned || *done == Restored::Cleaned;
  }
  if (!cleaned) return ToolConfigResult::ok(std::string(kAlreadyDefault));
  return ToolConfigResult::ok("OpenCode restored - Vantreel provider removed.");
}

std::optional<ModelInfo> read_opencode_model() {
  if (!platform::home_dir()) return std::nullopt;
  for (const char* name : {"opencode.jsonc", "opencode.json"})
    if (auto info = read_opencode_style_model(opencode_config_dir() / name)) return info;
  auto relay = read_json_file(relay_path());
  if (!relay) return std::nullopt;
  auto model = json_text(*relay, {"modelId"});
  if (!model || model->empty()) return std::nullopt;
  ModelInfo info;
  info.model = model;
  info.name = json_text(*relay, {"modelName"});
  info.base_url = json_text(*relay, {"baseUrl"});
  info.api_key = json_text(*relay, {"apiKey"});
  return info;
}

}  // namespace vantreel::services::tool_config
