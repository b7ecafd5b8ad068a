#include "services/tool_config/tool_file_set.hpp"

#include <algorithm>

#include "services/tool_config/aider_writer.hpp"
#include "services/tool_config/claude_desktop.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/grok_config.hpp"
#include "services/tool_config/mimocode_config.hpp"
#include "services/tool_config/openclaw_writer.hpp"
#include "services/tool_config/opencode_config.hpp"
#include "services/tool_config/pi_config.hpp"
#include "services/tool_config/qwencode_writer.hpp"
#include "services/tool_config/tool_patcher.hpp"
#include "services/tool_config/vibe_trading.hpp"
#include "services/tool_config/workbuddy_writer.hpp"
#include "services/tool_config/zcode_config.hpp"
#include "services/tools/lookups.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;

namespace {

// The files one tool's own writer changes (its relay file and definition file come on top).
void add_writer_files(std::string_view id, std::vector<fs::path>& out) {
  const fs::path data = home_data_dir();
  auto add = [&](std::initializer_list<fs::path> paths) { out.insert(out.end(), paths); };
  if (id == "codex" || id == "codexdesktop") {
    add({home_path(".codex") / "config.toml", home_path(".codex") / "auth.json", data / "codex-auth.bak.json"});
  } else if (id == "grok") {
    add({grok_config_path()});
  } else if (id == "aider") {
    add({aider_config_path(), data / "aider-conf.bak.yml"});
  } else if (id == "zcode") {
    add({zcode_config_path()});
  } else if (id == "mimocode") {
    add({mimocode_config_dir() / "mimocode.jsonc", mimocode_config_dir() / "mimocode.json"});
  } else if (id == "openclaw") {
    add({openclaw_config_path(), data / "openclaw-config.bak.json"});
  } else if (id == "opencode" || id == "opencodedesktop") {
    add({opencode_config_dir() / "opencode.jsonc", opencode_config_dir() / "opencode.json"});
  } else if (id == "qwencode") {
    add({qwencode_settings_path()});
  } else if (id == "workbuddy") {
    add({workbuddy_models_path(), data / "workbuddy-models.bak.json"});
  } else if (id == "vibe-trading") {
    add({vibe_trading_env_path()});
  } else if (id == "pi") {
    add({pi_agent_dir() / "models.json", pi_agent_dir() / "settings.json"});
  } else if (id == "hermes") {
    add({hermes_home() / ".env", hermes_home() / "config.yaml", data / "hermes-env.bak"});
  } else if (id == "claudedesktop") {
    if (auto dirs = claude_desktop_dirs())
      add({dirs->config, dirs->config_3p, dirs->library / (std::string(kClaudeProfileId) + ".json"),
           dirs->library / "_meta.json"});
  }
}

}  // namespace

std::vector<std::string> group_tool_ids(std::string_view group) {
  if (group == "codex") return {"codex", "codexdesktop"};
  if (group == "opencode") return {"opencode", "opencodedesktop"};
  return {std::string(group)};
}

std::vector<fs::path> group_relay_files(std::string_view group) {
  std::vector<fs::path> out;
  for (const auto& id : group_tool_ids(group)) {
    fs::path relay = home_data_dir() / (id + ".json");
    if (std::find(out.begin(), out.end(), relay) == out.end()) out.push_back(std::move(relay));
  }
  // Codex Desktop and OpenCode Desktop write their twin's relay file.
  fs::path shared = home_data_dir() / (std::string(group) + ".json");
  if (std::find(out.begin(), out.end(), shared) == out.end()) out.push_back(std::move(shared));
  return out;
}

std::vector<fs::path> group_known_files(std::string_view group) {
  std::vector<fs::path> out = group_relay_files(group);
  for (const auto& id : group_tool_ids(group)) {
    add_writer_files(id, out);
    if (auto found = tools::find_tool_config_path(id); found && !found->second.empty()) out.push_back(found->second);
  }
  for (auto& path : out) path = path.lexically_normal();
  return out;
}

bool is_group_file(std::string_view group, const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  const auto known = group_known_files(group);
  return std::find(known.begin(), known.end(), path.lexically_normal()) != known.end();
}

}  // namespace vantreel::services::tool_config
