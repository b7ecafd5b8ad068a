#pragma once
// One loaded tool: its folder name (the tool id), its "paths.json", its completed mapping file
// and the folder's path. Also the category rule and the choice of this platform's path lists.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_definition.hpp"

namespace vantreel::services::tools {

struct ToolDefinition {
  std::string id;
  records::PathsConfig paths_config;      // with the user's override paths merged in
  records::ConfigMapping config_mapping;  // completed by complete_mapping
  std::string tool_dir;                   // full path, lossy UTF-8

  bool operator==(const ToolDefinition&) const = default;
};

enum class ToolCategory { CliCode, Agents, Ide, AutoTrading, Game, Desktop, Utility, Custom };

// Exact, case-sensitive: "CLI Code"/"CLI", "Agents"/"AgentOS"/"CLI Agent", "IDE", "AutoTrading",
// "Game", "Desktop", "Utility"; anything else is Custom.
ToolCategory tool_category_from_text(std::string_view text);
std::string_view category_text(ToolCategory category);

// Fills the mapping's configuration file from the definition when it names none, and derives the
// read paths from "write" when the mapping has no "read" of its own.
void complete_mapping(records::ConfigMapping& mapping, const records::PathsConfig& paths);

// The list of this build's platform in a PlatformPaths ("linux" here, "win32" on Windows).
const std::optional<std::vector<std::string>>& platform_list(const records::PlatformPaths& paths);
std::optional<std::vector<std::string>>& platform_list(records::PlatformPaths& paths);
const std::optional<std::vector<std::string>>& platform_list(const records::SkillsPathConfig& skills);

}  // namespace vantreel::services::tools
