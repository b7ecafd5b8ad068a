#include "services/tools/lookups.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "services/tools/catalogue.hpp"
#include "services/tools/expansion.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

std::optional<std::string> get_tool_command(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def || def->paths_config.command.empty()) return std::nullopt;
  return def->paths_config.command;
}

std::optional<std::string> get_tool_start_command(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def || !def->paths_config.start_command || def->paths_config.start_command->empty()) return std::nullopt;
  return def->paths_config.start_command;
}

std::optional<std::string> get_tool_launch_uri(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return std::nullopt;
  return def->paths_config.launch_uri;
}

bool is_vscode_extension(std::string_view id) {
  auto def = find_tool_definition(id);
  return def && def->paths_config.extension_paths.has_value();
}

bool is_configurable_desktop_app(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return false;
  std::string category = def->paths_config.category;
  std::transform(category.begin(), category.end(), category.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return category == "desktop" && !def->paths_config.no_model_config;
}

std::optional<std::string> find_existing_tool_path(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return std::nullopt;
  const auto& list = platform_list(def->paths_config.paths);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    std::string expanded = expand_path(entry);
    std::error_code ec;
    if (!expanded.empty() && fs::exists(platform::path_from_text(expanded), ec)) return utf8::to_valid(expanded);
  }
  return std::nullopt;
}

std::vector<std::string> get_tool_exe_names(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return {};
  const auto& list = platform_list(def->paths_config.paths);
  return list ? distinct_file_names(*list) : std::vector<std::string>{};
}

std::optional<std::pair<ToolDefinition, fs::path>> find_tool_config_path(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return std::nullopt;
  fs::path config = platform::path_from_text(expand_path(def->config_mapping.config_file));
  return std::pair<ToolDefinition, fs::path>{std::move(*def), std::move(config)};
}

bool has_install_locations(const records::PathsConfig& config) {
  const auto& list = platform_list(config.paths);
  return (list && !list->empty()) || config.install_hints.has_value();
}

std::vector<DefaultPathEntry> scan_default_tool_paths() {
  auto defs = load_tool_definitions(false);
  std::stable_sort(defs.begin(), defs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<DefaultPathEntry> out;
  for (const auto& def : defs) {
    if (def.paths_config.always_installed) continue;
    DefaultPathEntry entry{def.id, {}};
    if (const auto& list = platform_list(def.paths_config.paths))
      for (const auto& p : *list) {
        std::string text = utf8::to_valid(expand_path(p));
        std::replace(text.begin(), text.end(), '\\', '/');
        if (text.empty() || std::find(entry.paths.begin(), entry.paths.end(), text) != entry.paths.end()) continue;
        entry.paths.push_back(std::move(text));
      }
    out.push_back(std::move(entry));
  }
  return out;
}

bool set_json_pointer(nlohmann::json& doc, std::string_view key_path, nlohmann::json value) {
  if (!doc.is_object() && !doc.is_null()) return false;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = key_path.find('.', start);
    parts.emplace_back(key_path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  nlohmann::json* current = &doc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (current->is_null()) *current = nlohmann::json::object();
    nlohmann::json& member = (*current)[parts[i]];
    if (!member.is_object()) member = nlohmann::json::object();
    current = &member;
  }
  if (current->is_null()) *current = nlohmann::json::object();
  (*current)[parts.back()] = std::move(value);
  return true;
}

std::string normalize_path(std::string text) {
  constexpr std::string_view kExtended = "\\\\?\\";
  if (std::string_view(text).starts_with(kExtended)) text.erase(0, kExtended.size());
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '/', '\\');
#endif
  return text;
}

}  // namespace vantreel::services::tools
