#include "services/tools/active_model.hpp"

#include <nlohmann/json.hpp>

#include "services/tool_config/aider_writer.hpp"
#include "services/tool_config/claude_desktop.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/grok_config.hpp"
#include "services/tool_config/mimocode_config.hpp"
#include "services/tool_config/openclaw_writer.hpp"
#include "services/tool_config/opencode_config.hpp"
#include "services/tool_config/pi_config.hpp"
#include "services/tool_config/qwencode_writer.hpp"
#include "services/tool_config/vibe_trading.hpp"
#include "services/tool_config/workbuddy_writer.hpp"
#include "services/tool_config/zcode_config.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tools/lookups.hpp"

namespace vantreel::services::tools {

namespace {

// The text at a dotted key path, when it is a non-empty text.
std::optional<std::string> text_at(const nlohmann::json& doc, const std::string& key_path) {
  const nlohmann::json* current = &doc;
  std::size_t start = 0;
  for (;;) {
    auto dot = key_path.find('.', start);
    std::string key = key_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!current->is_object()) return std::nullopt;
    auto it = current->find(key);
    if (it == current->end()) return std::nullopt;
    current = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!current->is_string() || current->get_ref<const std::string&>().empty()) return std::nullopt;
  return current->get<std::string>();
}

std::optional<std::string> first_text(const nlohmann::json& doc, const std::optional<std::vector<std::string>>& paths) {
  if (!paths) return std::nullopt;
  for (const auto& p : *paths)
    if (auto t = text_at(doc, p)) return t;
  return std::nullopt;
}

// A reader of the configuration writers, as detection sees its answer.
template <std::optional<records::ModelInfo> (*Read)()>
std::optional<CurrentModel> reader() {
  auto info = Read();
  if (!info) return std::nullopt;
  return CurrentModel{info->model, info->name};
}

}  // namespace

const std::map<std::string, ModelReader, std::less<>>& model_readers() {
  // Each tool below has a reader of its own in services/tool_config; an empty entry is a reader
  // not yet written, and the tool shows no active model until it is.
  static const std::map<std::string, ModelReader, std::less<>> readers = {
      {"codex", reader<tool_config::read_codex_model>},
      {"codexdesktop", reader<tool_config::read_codex_model>},
      {"aider", reader<tool_config::read_aider_model>},
      {"zcode", reader<tool_config::read_zcode_model>},
      {"opencode", reader<tool_config::read_opencode_model>},
      {"opencodedesktop", reader<tool_config::read_opencode_model>},
      {"mimocode", reader<tool_config::read_mimocode_model>},
      {"openclaw", reader<tool_config::read_openclaw_model>},
      {"qwencode", reader<tool_config::read_qwencode_model>},
      {"workbuddy", reader<tool_config::read_workbuddy_model>},
      {"grok", reader<tool_config::read_grok_model>},
      {"pi", reader<tool_config::read_pi_model>},
      {"vibe-trading", reader<tool_config::read_vibe_trading_model>},
      {"claudedesktop", reader<tool_config::read_claude_desktop_model>},
  };
  return readers;
}

std::optional<CurrentModel> read_relay_tool_model(std::string_view tool_id) {
  // The writers keep these relay files in the data folder under the home folder, whatever
  // VANTREEL_RELAY_DIR says (that moves only the proxy's own relay file).
  auto doc = tool_config::read_json_file(tool_config::home_data_dir() / (std::string(tool_id) + ".json"));
  if (!doc || !doc->is_object()) return std::nullopt;
  auto model = text_at(*doc, "modelId");
  if (!model) return std::nullopt;
  CurrentModel out{std::move(model), std::nullopt};
  if (auto name = doc->find("modelName"); name != doc->end() && name->is_string()) out.name = name->get<std::string>();
  return out;
}

std::optional<CurrentModel> read_mapped_tool_model(std::string_view tool_id) {
  auto found = find_tool_config_path(tool_id);
  if (!found) return std::nullopt;
  const auto& mapping = found->first.config_mapping;
  if (mapping.format != "json" || !mapping.read || found->second.empty()) return std::nullopt;
  auto doc = tool_config::read_json_file(found->second);
  if (!doc) return std::nullopt;
  auto model = first_text(*doc, mapping.read->model);
  if (!model) return std::nullopt;
  return CurrentModel{std::move(model), std::nullopt};
}

std::optional<std::string> read_active_model(std::string_view tool_id) {
  std::optional<CurrentModel> found;
  const auto& readers = model_readers();
  if (auto it = readers.find(tool_id); it != readers.end()) {
    if (it->second) found = it->second();
  } else {
    auto def = find_tool_config_path(tool_id);
    if (def && def->first.config_mapping.custom) found = read_relay_tool_model(tool_id);
    else found = read_mapped_tool_model(tool_id);
  }
  if (!found) return std::nullopt;
  if (found->model) return found->model;
  return found->name;
}

}  // namespace vantreel::services::tools
