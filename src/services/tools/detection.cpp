#include "services/tools/detection.hpp"

#include <system_error>

#include "services/tools/active_model.hpp"
#include "services/tools/catalogue.hpp"
#include "services/tools/expansion.hpp"
#include "services/tools/install_lookups.hpp"
#include "services/tools/lookups.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::tool_manager";


std::string as_text(const fs::path& p) { return utf8::to_valid(platform::path_text(p)); }

// A Store package named by "launchUri".
std::optional<std::string> detect_store_package(const records::PathsConfig& c) {
  if (!c.launch_uri) return std::nullopt;
  auto local = env_value("LOCALAPPDATA");
  if (!local) return std::nullopt;
  auto folder = find_store_app(platform::path_from_text(*local) / "Packages", *c.launch_uri);
  if (!folder) return std::nullopt;
  return normalize_path(as_text(*folder));
}

// The installation path an environment variable names.
std::optional<std::string> detect_env_var(const records::PathsConfig& c) {
  if (!c.env_var) return std::nullopt;
  auto value = env_value(*c.env_var);
  if (!value) return std::nullopt;
  std::string path = expand_path(*value);
  if (!path_exists(platform::path_from_text(path))) return std::nullopt;
  return path;
}

// The command on the search path.
std::optional<std::string> detect_command(const records::PathsConfig& c) {
  if (c.command.empty()) return std::nullopt;
  auto found = platform::find_in_path(c.command);
  if (!found) return std::nullopt;
  if (c.require_config_file && !config_file_exists(c)) {
    log::infof(kTarget, "[{}] Command found in PATH but config file missing", c.name);
    return std::nullopt;
  }
  return found;
}

// A Python module that answers.
std::optional<std::string> detect_python_module(const records::PathsConfig& c, const DetectionOptions& o) {
  if (!c.python_module) return std::nullopt;
  if (!platform::probe_python_module(*c.python_module, o.probe_timeout)) return std::nullopt;
  const std::string& m = *c.python_module;
  log::infof(kTarget, "[{}] Python module '{}' detected (python -m {})", c.name, m, m);
  return "python -m " + m;
}

// The first known location that exists.
std::optional<std::string> detect_known_location(const records::PathsConfig& c) {
  const auto& list = platform_list(c.paths);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    std::string path = expand_path(entry);
    if (!path_exists(platform::path_from_text(path))) continue;
    if (c.require_config_file && !config_file_exists(c)) continue;
    return path;
  }
  return std::nullopt;
}

// The uninstall registry.
std::optional<std::string> detect_registry(const records::PathsConfig& c, const DetectionOptions& o) {
  auto hit = registry_install_hint(c, *o.registry);
  if (!hit) return std::nullopt;
  if (c.require_config_file && !config_file_exists(c)) return std::nullopt;
  return hit;
}

// An editor extension's folder, by name prefix.
std::optional<std::string> detect_extension(const records::PathsConfig& c) {
  if (!c.extension_paths) return std::nullopt;
  const auto& list = platform_list(*c.extension_paths);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    fs::path expanded = platform::path_from_text(expand_path(entry));
    std::string prefix = platform::path_text(expanded.filename());
    if (!utf8::is_valid(prefix)) prefix.clear();
    std::erase(prefix, '*');
    if (!expanded.has_parent_path()) continue;
    fs::path parent = expanded.parent_path();
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = utf8::to_valid(platform::path_text(it->path().filename()));
      if (!name.starts_with(prefix)) continue;
      std::string found = as_text(parent / it->path().filename());
      log::infof(kTarget, "[{}] Extension found: {}", c.name, found);
      return found;
    }
  }
  return std::nullopt;
}

// A configuration folder, when nothing else names install evidence.
std::optional<std::string> detect_config_dir(const records::PathsConfig& c) {
  if (!c.detect_by_config_dir || c.config_dir.empty()) return std::nullopt;
  std::string folder = expand_path(c.config_dir);
  if (!path_exists(platform::path_from_text(folder))) {
    if (!c.config_dir_alt) return std::nullopt;
    folder = expand_path(*c.config_dir_alt);
    if (!path_exists(platform::path_from_text(folder))) return std::nullopt;
  }
  if (has_install_locations(c)) {
    log::infof(kTarget,
               "[{}] Config directory {} exists but no executable / install-hint match found — app likely "
               "uninstalled (stale config), skipping",
               c.name, folder);
    return std::nullopt;
  }
  log::infof(kTarget, "[{}] Config directory found: {}, treated as installed", c.name, folder);
  return folder;
}

std::optional<std::string> detect_path(const records::PathsConfig& c, const DetectionOptions& o) {
  if (auto p = detect_store_package(c)) return p;
  if (auto p = detect_env_var(c)) return p;
  if (auto p = detect_command(c)) return p;
  if (auto p = detect_python_module(c, o)) return p;
  if (auto p = detect_known_location(c)) return p;
  if (auto p = detect_registry(c, o)) return p;
  if (auto p = detect_extension(c)) return p;
  return detect_config_dir(c);
}

// "npm root -g" joined with the package name's pieces, when that folder exists.
std::optional<std::string> npm_package_dir(const std::string& module, const DetectionOptions& o) {
  platform::SpawnOptions spawn;
  spawn.program = "npm";
  spawn.args = {"root", "-g"};
  platform::RunLimits limits;
  limits.timeout = o.npm_timeout;
  limits.kill_grace = std::chrono::milliseconds{100};
  auto out = platform::run_process(spawn, limits);
  if (!out || out->timed_out) return std::nullopt;
  std::string root(trim_blanks(utf8::to_valid(out->stdout_data)));
  if (root.empty()) return std::nullopt;
  fs::path dir = platform::path_from_text(root);
  std::size_t start = 0;
  for (;;) {
    auto slash = module.find('/', start);
    dir /= module.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!path_exists(dir)) return std::nullopt;
  return as_text(dir);
}

// The skills folder.
std::optional<std::string> find_skills_path(const ToolDefinition& def, const DetectionOptions& o) {
  const auto& c = def.paths_config;
  if (c.skills_path) {
    const auto& s = *c.skills_path;
    if (s.env_var)
      if (auto v = env_value(*s.env_var)) return v;
    if (const auto& list = platform_list(s))
      for (const auto& entry : *list)
        if (auto p = expand_path(entry); path_exists(platform::path_from_text(p))) return p;
    if (s.npm_module)
      if (auto p = npm_package_dir(*s.npm_module, o)) return p;
  }
  if (c.default_skills_path) {
    fs::path p = platform::path_from_text(def.tool_dir) / *c.default_skills_path;
    if (path_exists(p)) return as_text(p);
  }
  return std::nullopt;
}

// The version, unless the definition fixes one.
std::optional<std::string> find_version(const records::PathsConfig& c, const DetectionOptions& o) {
  if (c.version) return c.version;
  std::optional<std::string> version;
  if (!c.command.empty() && !c.no_model_config) version = platform::probe_command_version(c.command, o.probe_timeout);
  if (!version && c.install_hints) version = registry_version(*c.install_hints, *o.registry);
  return version;
}

// Where a built-in tool is shown to live.
std::string built_in_path(const ToolDefinition& def) {
  if (def.paths_config.launch_file) {
    fs::path candidate = resolve_tools_dir().value_or(fs::path()) / def.id / *def.paths_config.launch_file;
    if (path_exists(candidate)) return normalize_path(as_text(candidate));
  }
  return normalize_path(def.tool_dir);
}

}  // namespace

ToolInfo detect_tool(const ToolDefinition& def, const DetectionOptions& options) {
  const auto& c = def.paths_config;
  ToolInfo info;
  info.id = def.id;
  info.name = c.name;
  info.category = std::string(category_text(tool_category_from_text(c.category)));
  info.version = c.version;
  info.installed_skills_count = 0;
  info.website = c.website ? *c.website : c.docs;
  if (!c.api_protocol.empty()) info.api_protocol = c.api_protocol;
  info.launch_file = c.launch_file;
  info.names = c.names;
  info.start_command = c.start_command;
  if (!c.command.empty()) info.command = c.command;
  if (c.no_model_config) info.no_model_config = true;
  info.launch_uri = c.launch_uri;

  std::optional<std::string> detected = c.always_installed ? std::optional<std::string>("built-in") : detect_path(c, options);
  if (!detected) return info;
  info.installed = true;

  info.skills_path = find_skills_path(def, options);
  if (info.skills_path) info.installed_skills_count = count_skill_dirs(*info.skills_path);
  info.version = find_version(c, options);
  info.active_model = read_active_model(def.id);
  if (!def.config_mapping.config_file.empty())
    info.config_path = normalize_path(utf8::to_valid(expand_path(def.config_mapping.config_file)));
  info.detected_path = c.always_installed ? built_in_path(def) : std::move(detected);
  return info;
}

}  // namespace vantreel::services::tools

namespace vantreel::records {

const RecordSchema& RecordDef<services::tools::ToolInfo>::schema() {
  using T = services::tools::ToolInfo;
  static const RecordSchema s = Record<T>("ToolInfo")
                                    .field("id", &T::id)
                                    .field("name", &T::name)
                                    .field("category", &T::category)
                                    .field("official", &T::official)
                                    .field("installed", &T::installed)
                                    .field("detectedPath", &T::detected_path).omit_unset()
                                    .field("configPath", &T::config_path).omit_unset()
                                    .field("skillsPath", &T::skills_path).omit_unset()
                                    .field("version", &T::version).omit_unset()
                                    .field("installedSkillsCount", &T::installed_skills_count).omit_unset()
                                    .field("activeModel", &T::active_model).omit_unset()
                                    .field("website", &T::website).omit_unset()
                                    .field("apiProtocol", &T::api_protocol).omit_unset()
                                    .field("launchFile", &T::launch_file).omit_unset()
                                    .field("names", &T::names).omit_unset()
                                    .field("startCommand", &T::start_command).omit_unset()
                                    .field("command", &T::command).omit_unset()
                                    .field("noModelConfig", &T::no_model_config).omit_unset()
                                    .field("launchUri", &T::launch_uri).omit_unset()
                                    .build();
  return s;
}

}  // namespace vantreel::records
