#include "services/tools/definitions.hpp"

namespace vantreel::services::tools {

ToolCategory tool_category_from_text(std::string_view text) {
  if (text == "CLI Code" || text == "CLI") return ToolCategory::CliCode;
  if (text == "Agents" || text == "AgentOS" || text == "CLI Agent") return ToolCategory::Agents;
  if (text == "IDE") return ToolCategory::Ide;
  if (text == "AutoTrading") return ToolCategory::AutoTrading;
  if (text == "Game") return ToolCategory::Game;
  if (text == "Desktop") return ToolCategory::Desktop;
  if (text == "Utility") return ToolCategory::Utility;
  return ToolCategory::Custom;
}

std::string_view category_text(ToolCategory category) {
  switch (category) {
    case ToolCategory::CliCode: return "CLI Code";
    case ToolCategory::Agents: return "Agents";
    case ToolCategory::Ide: return "IDE";
    case ToolCategory::AutoTrading: return "AutoTrading";
    case ToolCategory::Game: return "Game";
    case ToolCategory::Desktop: return "Desktop";
    case ToolCategory::Utility: return "Utility";
    case ToolCategory::Custom: break;
  }
  return "Custom";
}

void complete_mapping(records::ConfigMapping& mapping, const records::PathsConfig& paths) {
  if (mapping.config_file.empty() && !paths.config_file.empty()) mapping.config_file = paths.config_file;
  if (mapping.read || !mapping.write) return;
  records::ConfigReadMapping derived;
  // The write map is ordered by key path already (ascending bytes).
  for (const auto& [key_path, field] : *mapping.write) {
    std::optional<std::vector<std::string>>* list = nullptr;
    if (field == "model") list = &derived.model;
    else if (field == "baseUrl") list = &derived.base_url;
    else if (field == "apiKey") list = &derived.api_key;
    if (!list) continue;
    if (!*list) list->emplace();
    (*list)->push_back(key_path);
  }
  mapping.read = std::move(derived);
}

#ifdef _WIN32
#define VANTREEL_PLATFORM_LIST win32
#else
#define VANTREEL_PLATFORM_LIST linux_
#endif

const std::optional<std::vector<std::string>>& platform_list(const records::PlatformPaths& paths) {
  return paths.VANTREEL_PLATFORM_LIST;
}
std::optional<std::vector<std::string>>& platform_list(records::PlatformPaths& paths) {
  return paths.VANTREEL_PLATFORM_LIST;
}
const std::optional<std::vector<std::string>>& platform_list(const records::SkillsPathConfig& skills) {
  return skills.VANTREEL_PLATFORM_LIST;
}

}  // namespace vantreel::services::tools
