#pragma once
// The built-in agent's reference documents: the install index (the tools the agent can install),
// one install reference (JSON) per tool, and the task scripts of its quick actions. They ship as
// files in the "reference" folder beside the tools folder and are read once per process.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::tools {

struct BundledAssets {
  std::string install_index;                                          // {"ids": [...]}
  std::vector<std::pair<std::string, std::string>> install_references;  // tool id, JSON text
  std::vector<std::pair<std::string, std::string>> task_scripts;        // name, Markdown text
};

// Reads "install-index.json", "install/<id>.json" and "tasks/<name>.md" of `reference_dir`.
// The index must be there; a missing reference or script is left out.
Result<BundledAssets> load_bundled_assets(const std::filesystem::path& reference_dir);

// The documents of this process: loaded on first use from the "reference" folder beside the
// tools folder, and kept once loaded. An error while they cannot be found.
Result<const BundledAssets*> bundled_assets();

// The appendix the agent adds to its instructions: every install reference, then every task
// script, each trimmed, in the fixed orders.
std::string agent_reference_docs(const BundledAssets& assets);

}  // namespace vantreel::services::tools
