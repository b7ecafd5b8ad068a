#include "services/tools/catalogue.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "services/model_manager.hpp"
#include "services/tools/expansion.hpp"
#include "services/tools/override_file.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::tool_manager";

std::mutex& resource_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& resource_slot() {
  static std::optional<fs::path> slot;
  return slot;
}
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::vector<ToolDefinition>>& cache_slot() {
  static std::optional<std::vector<ToolDefinition>> slot;
  return slot;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> from_resource_dir() {
  std::lock_guard lock(resource_mutex());
  const auto& dir = resource_slot();
  if (!dir) return std::nullopt;
  if (auto sub = *dir / "tools"; is_folder(sub)) {
    log::infof(kTarget, "[ToolManager] Found tools dir (subdirectory): {}", platform::path_text(sub));
    return sub;
  }
  if (auto up = *dir / "_up_" / "tools"; is_folder(up)) {
    log::infof(kTarget, "[ToolManager] Found tools dir (_up_/tools): {}", platform::path_text(up));
    return up;
  }
  if (is_folder(*dir) && contains_tool_definitions(*dir)) {
    log::infof(kTarget, "[ToolManager] Found tools dir (resource_dir itself): {}", platform::path_text(*dir));
    return *dir;
  }
  return std::nullopt;
}

std::optional<ToolDefinition> load_one(const fs::path& folder, const std::string& id, const OverrideMap& overrides) {
  fs::path mapping_path = folder / "models.json";
  if (!path_exists(mapping_path)) mapping_path = folder / "config.json";
  const std::string mapping_name = platform::path_text(mapping_path.filename());
  if (!path_exists(folder / "paths.json") || !path_exists(mapping_path)) return std::nullopt;

  auto paths_text = read_file(folder / "paths.json");
  if (!paths_text) {
    log::warnf(kTarget, "[ToolManager] Failed to read {}/paths.json: {}", id, paths_text.error());
    return std::nullopt;
  }
  auto paths = records::read_paths_config(*paths_text);
  if (!paths) {
    log::warnf(kTarget, "[ToolManager] Failed to parse {}/paths.json: {}", id, paths.error());
    return std::nullopt;
  }
  if (auto o = overrides.find(id); o != overrides.end()) merge_override(paths->paths, o->second);

  auto mapping_text = read_file(mapping_path);
  if (!mapping_text) {
    log::warnf(kTarget, "[ToolManager] Failed to read {}/{}: {}", id, mapping_name, mapping_text.error());
    return std::nullopt;
  }
  auto mapping = records::read_config_mapping(*mapping_text);
  if (!mapping) {
    log::warnf(kTarget, "[ToolManager] Failed to parse {}/{}: {}", id, mapping_name, mapping.error());
    return std::nullopt;
  }
  complete_mapping(*mapping, *paths);
  log::infof(kTarget, "[ToolManager] Loaded tool: {} ({}) | start_command={}, command={}", id, paths->name,
             debug_option(paths->start_command), paths->command);
  return ToolDefinition{id, std::move(*paths), std::move(*mapping), utf8::to_valid(platform::path_text(folder))};
}

}  // namespace

std::string debug_option(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
    else out += static_cast<char>(c);
  }
  return out + "\")";
}


void set_resource_dir(const fs::path& dir) {
  std::lock_guard lock(resource_mutex());
  resource_slot() = dir;
  log::infof(kTarget, "[ToolManager] resource_dir = {}", platform::path_text(dir));
}

void reset_resource_dir() {
  std::lock_guard lock(resource_mutex());
  resource_slot().reset();
}

bool contains_tool_definitions(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (is_folder(it->path()) && path_exists(it->path() / "paths.json")) return true;
  }
  return false;
}

std::optional<fs::path> resolve_tools_dir() {
  if (auto found = from_resource_dir()) return found;
  if (auto exe = running_executable_dir()) {
    for (const auto& candidate : {*exe / "tools", *exe / "_up_" / "tools"})
      if (path_exists(candidate)) return candidate;
    if (exe->has_parent_path() && path_exists(exe->parent_path() / "tools")) return exe->parent_path() / "tools";
  }
  if (path_exists(fs::path("tools"))) return fs::path("tools");
  log::warn(kTarget, "[ToolManager] Cannot find tools directory");
  return std::nullopt;
}

std::vector<ToolDefinition> load_tool_definitions(bool with_overrides) {
  auto dir = resolve_tools_dir();
  if (!dir) return {};
  log::infof(kTarget, "[ToolManager] Scanning tools directory: {}", platform::path_text(*dir));

  OverrideMap overrides;
  if (with_overrides) {
    if (auto file = override_file_path()) overrides = read_override_file(*file);
    if (!overrides.empty())
      log::infof(kTarget, "[ToolManager] Applied user path overrides for {} tool(s)", overrides.size());
  }

  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) {
    log::errorf(kTarget, "[ToolManager] Failed to read tools directory: {}", ec.message());
    return {};
  }
  std::vector<ToolDefinition> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    std::string id = platform::path_text(folder.filename());
    if (!is_folder(folder) || !utf8::is_valid(id)) continue;
    if (auto def = load_one(folder, id, overrides)) out.push_back(std::move(*def));
  }
  log::infof(kTarget, "[ToolManager] Loaded {} tool definitions", out.size());
  return out;
}

std::vector<ToolDefinition> get_tool_definitions() {
  std::lock_guard lock(cache_mutex());
  auto& cache = cache_slot();
  if (!cache) cache = load_tool_definitions(true);
  return *cache;
}

void clear_tool_definitions() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

std::optional<ToolDefinition> find_tool_definition(std::string_view id) {
  for (auto& def : get_tool_definitions())
    if (def.id == id) return std::move(def);
  return std::nullopt;
}

std::vector<std::string> image_names_of(const std::vector<std::string>& executable_paths) {
  std::vector<std::string> names;
  for (const auto& entry : executable_paths) {
    // Definitions written for Windows separate folders with either slash.
    auto cut = entry.find_last_of("/\\");
    std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> tool_image_names(std::string_view id) {
  auto def = find_tool_definition(id);
  if (!def) return {};
  const auto& list = platform_list(def->paths_config.paths);
  if (!list) return {};
  return image_names_of(*list);
}

}  // namespace vantreel::services::tools
