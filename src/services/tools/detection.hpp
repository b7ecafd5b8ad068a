#pragma once
// Detection of one tool: whether it is installed and where, its configuration file, its skills
// folder and count, its version and the model it is set to, as one ToolInfo of the tool list.
// It only reads: files, folders, environment, the registry (through the platform's interface)
// and three kinds of short child processes, each under a time limit.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "services/tools/definitions.hpp"
#include "utils/platform/registry.hpp"
#include "utils/platform/tool_probe.hpp"

namespace vantreel::services::tools {

// One entry of the tool list; unset members are left out of the JSON.
struct ToolInfo {
  std::string id;
  std::string name;
  std::string category;  // category_text of the definition's category
  bool official = true;
  bool installed = false;
  std::optional<std::string> detected_path;
  std::optional<std::string> config_path;
  std::optional<std::string> skills_path;
  std::optional<std::string> version;
  std::optional<std::uint32_t> installed_skills_count;
  std::optional<std::string> active_model;
  std::optional<std::string> website;
  std::optional<std::vector<std::string>> api_protocol;
  std::optional<std::string> launch_file;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<std::string> start_command;
  std::optional<std::string> command;
  std::optional<bool> no_model_config;  // only ever true
  std::optional<std::string> launch_uri;
};

struct DetectionOptions {
  const platform::Registry* registry = &platform::system_registry();
  std::chrono::milliseconds probe_timeout = platform::kProbeTimeout;
  // "npm root -g" for a skills folder named by package; bounded so a stuck npm cannot hold a scan.
  std::chrono::milliseconds npm_timeout{10000};
};

ToolInfo detect_tool(const ToolDefinition& def, const DetectionOptions& options = {});

}  // namespace vantreel::services::tools

namespace vantreel::records {
template <>
struct RecordDef<services::tools::ToolInfo> {
  static const RecordSchema& schema();
};
}  // namespace vantreel::records
