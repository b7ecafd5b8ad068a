#pragma once
// The eleven tools the built-in agent offers its model, and the one-line description of this
// machine for the agent's system prompt. Both are built anew on every call and never fail.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantreel::services::agent {

struct ToolDefinition {
  std::string name;
  std::string description;   // given to the model unchanged
  nlohmann::json parameters;  // JSON Schema: "properties", "required" (when any), "type": "object"
};

// In their fixed order: shell_exec, file_read, file_write, file_edit, grep, glob, web_fetch,
// get_sudo_password, deploy_plugin_source, upload_file, download_file.
std::vector<ToolDefinition> agent_tool_definitions();

// "Local machine: {os} ({arch}), Shell: {shell}, Package manager: {managers}", constants of the
// build, no line end.
std::string platform_hint();

}  // namespace vantreel::services::agent
