#include "services/tools/bundled_assets.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "services/tools/catalogue.hpp"
#include "services/tools/expansion.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReferenceOrder[] = {
    "claudecode", "codex",    "qwencode", "aider",   "pi",           "hermes",    "openclaw", "opencode",
    "mimocode",   "claudedesktop", "codexdesktop", "geminidesktop", "opencodedesktop", "torvikcli", "vscode",
    "cursor",     "windsurf", "trae",     "traecn",  "grok",         "vibe-trading", "workbuddy", "zcode"};

constexpr std::string_view kTaskScripts[] = {"network-info", "security-audit", "detect-cuda",
                                             "install-cuda", "install-git",    "codex-plugins"};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::optional<BundledAssets>& slot() {
  static std::optional<BundledAssets> s;
  return s;
}

}  // namespace

Result<BundledAssets> load_bundled_assets(const fs::path& reference_dir) {
  BundledAssets assets;
  auto index = read_file(reference_dir / "install-index.json");
  if (!index) return make_error(fmt::format("Cannot read {}: {}", platform::path_text(reference_dir / "install-index.json"), index.error()));
  assets.install_index = std::move(*index);
  for (auto id : kReferenceOrder) {
    fs::path file = reference_dir / "install" / (std::string(id) + ".json");
    if (auto text = read_file(file)) assets.install_references.emplace_back(std::string(id), std::move(*text));
  }
  for (auto name : kTaskScripts) {
    fs::path file = reference_dir / "tasks" / (std::string(name) + ".md");
    if (auto text = read_file(file)) assets.task_scripts.emplace_back(std::string(name), std::move(*text));
  }
  return assets;
}

Result<const BundledAssets*> bundled_assets() {
  std::lock_guard lock(slot_mutex());
  if (slot()) return &*slot();
  auto tools = resolve_tools_dir();
  if (!tools) return make_error("The install index is not available: no resource folder was found");
  auto loaded = load_bundled_assets(tools->parent_path() / "reference");
  if (!loaded) {
    log::warnf("vantreel_core::services::bundled_assets", "[BundledAssets] {}", loaded.error());
    return make_error("The install index is not available: " + loaded.error());
  }
  slot() = std::move(*loaded);
  return &*slot();
}

std::string agent_reference_docs(const BundledAssets& assets) {
  std::string out;
  out.reserve(49152);
  out += "\n\n---\n\n## OFFLINE-FIRST: Embedded Install References\n\n";
  out +=
      "The references below are bundled with the Vantreel app. **PREFER them over `web_fetch`** — many users "
      "choose smart-install precisely because their network is unreliable. Only fall back to `web_fetch` for "
      "tools not in this list.\n\n";
  out += "### Tool Install JSONs\n\n";
  for (auto id : kReferenceOrder) {
    for (const auto& [ref_id, text] : assets.install_references) {
      if (ref_id != id) continue;
      out += fmt::format("#### `{}` install reference\n```json\n{}\n```\n\n", id, trim_blanks(text));
      break;
    }
  }
  out += "### Quick-Action Task Scripts\n\n";
  for (auto name : kTaskScripts) {
    for (const auto& [script, text] : assets.task_scripts) {
      if (script != name) continue;
      out += fmt::format("#### `{}.md` (use this when the matching Quick Action runs)\n{}\n\n", name, trim_blanks(text));
      break;
    }
  }
  return out;
}

}  // namespace vantreel::services::tools
