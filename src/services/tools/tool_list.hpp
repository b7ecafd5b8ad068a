#pragma once
// The tool list: reload the definitions, detect every tool at once (one thread each, so the slowest
// detection, not their sum, sets the time), and answer in definition order.
#include <string>
#include <vector>

#include "services/tools/detection.hpp"

namespace vantreel::services::tools {

// Blocks until every detection has ended. A detection that fails only drops its own tool.
std::vector<ToolInfo> scan_tools(const DetectionOptions& options = {});

// The JSON array of the reply.
std::string tool_list_json(const std::vector<ToolInfo>& tools);

}  // namespace vantreel::services::tools
