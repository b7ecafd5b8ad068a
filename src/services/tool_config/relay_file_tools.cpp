#include "services/tool_config/relay_file_tools.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace {
constexpr std::string_view kTarget = kWriterLogTarget;
}  // namespace

records::ToolConfigResult apply_via_relay_file(std::string_view tool_id, const records::ModelInfo& model) {
  const std::optional<std::string>& id = model.model ? model.model : model.name;
  if (!id || id->empty()) return records::ToolConfigResult::failure(std::string(kModelIdEmptyForRelay));

  nlohmann::json relay = nlohmann::json::object();
  relay["apiKey"] = model.api_key.value_or("");
  if (model.base_url) relay["baseUrl"] = *model.base_url;
  relay["modelId"] = *id;
  const std::string name = model.name.value_or(*id);
  relay["modelName"] = name;

  const auto path = home_data_dir() / (std::string(tool_id) + ".json");
  if (auto written = write_json_file(path, relay, kSecretFileMode); !written)
    return records::ToolConfigResult::failure(written.error());
  log::infof(kTarget, "[ToolConfigManager] {} config written to {}", tool_id, platform::shown_path(path));
  return records::ToolConfigResult::ok(fmt::format("Model \"{}\" configured for {}. Restart to apply.", name, tool_id));
}

std::optional<std::string> first_string_at_paths(const nlohmann::json& value,
                                                 const std::optional<std::vector<std::string>>& paths) {
  if (!paths) return std::nullopt;
  for (const auto& path : *paths) {
    auto found = json_get_dotted(value, path);
    if (found && found->is_string() && !found->get_ref<const std::string&>().empty()) return found->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vantreel::services::tool_config
