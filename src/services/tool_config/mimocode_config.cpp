#include "services/tool_config/mimocode_config.hpp"

#include <fmt/format.h>

#include <system_error>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/opencode_style.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kAlreadyDefault = "MiMo Code already at defaults - no config file to update.";

std::filesystem::path chosen_file() {
  const std::filesystem::path jsonc = mimocode_config_dir() / "mimocode.jsonc";
  return path_exists(jsonc) ? jsonc : mimocode_config_dir() / "mimocode.json";
}

}  // namespace

std::filesystem::path mimocode_config_dir() { return home_path(".config") / "mimocode"; }

ToolConfigResult apply_mimocode(const ModelInfo& m) {
  const std::string model_id = effective_model_id(m);
  if (model_id.empty()) return ToolConfigResult::failure("Model ID is empty, cannot apply config");
  const std::string base_url = effective_base_url(m);
  const std::string key = m.api_key.value_or("");
  const std::string name = display_name(m);

  const std::filesystem::path path = chosen_file();
  auto loaded = load_user_json(path, JsonSyntax::WithComments);
  if (!loaded) return ToolConfigResult::failure(loaded.error());
  if (auto set = set_opencode_style_block(loaded->doc, kMimoCodeSchemaUrl,
                                          opencode_provider_entry(model_id, name, base_url, key), model_id);
      !set)
    return ToolConfigResult::failure(fmt::format("MiMo Code config error: {}; it was left unchanged", set.error()));
  if (auto written = write_json_file(path, loaded->doc, secret_mode_if_new(path)); !written)
    return ToolConfigResult::failure(written.error());
  log::infof(kWriterLogTarget, "[ToolConfigManager] MiMo Code config written to {}", platform::shown_path(path));
  return ToolConfigResult::ok(fmt::format("Model \"{}\" configured for MiMo Code. Restart `mimo` or use /models to select {}/{}.",
                                          name, kProviderKey, model_id));
}

ToolConfigResult restore_mimocode() {
  std::error_code ec;
  std::filesystem::remove(home_data_dir() / "mimocode.json", ec);
  bool cleaned = false;
  for (const char* name : {"mimocode.jsonc", "mimocode.json"}) {
    auto done = restore_opencode_style_file(mimocode_config_dir() / name, "Failed to parse MiMo Code config:");
    if (!done) return ToolConfigResult::failure(done.error());
    cleaned = cleaned || *done == Restored::Cleaned;
  }
  if (!cleaned) return ToolConfigResult::ok(std::string(kAlreadyDefault));
  return ToolConfigResult::ok("MiMo Code restored - Vantreel provider removed.");
}

std::optional<ModelInfo> read_mimocode_model() {
  for (const char* name : {"mimocode.jsonc", "mimocode.json"})
    if (auto info = read_opencode_style_model(mimocode_config_dir() / name)) return info;
  return std::nullopt;
}

std::optional<std::string> mimocode_applied_model() {
  auto doc = read_jsonc_file(mimocode_config_dir() / "mimocode.jsonc");
  if (!doc) doc = read_jsonc_file(mimocode_config_dir() / "mimocode.json");
  if (!doc) return std::nullopt;
  auto model = json_text(*doc, {"model"});
  const std::string prefix = fmt::format("{}/", kProviderKey);
  if (!model || !model->starts_with(prefix)) return std::nullopt;
  return model->substr(prefix.size());
}

}  // namespace vantreel::services::tool_config
