#include "records/tool_definition.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<PlatformPaths>::schema() {
  static const RecordSchema s = Record<PlatformPaths>("PlatformPaths")
                                    .field("win32", &PlatformPaths::win32)
                                    .field("darwin", &PlatformPaths::darwin)
                                    .field("linux", &PlatformPaths::linux_)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<SkillsPathConfig>::schema() {
  static const RecordSchema s = Record<SkillsPathConfig>("SkillsPathConfig")
                                    .field("envVar", &SkillsPathConfig::env_var)
                                    .field("win32", &SkillsPathConfig::win32)
                                    .field("darwin", &SkillsPathConfig::darwin)
                                    .field("linux", &SkillsPathConfig::linux_)
                                    .field("npmModule", &SkillsPathConfig::npm_module)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<InstallHints>::schema() {
  static const RecordSchema s = Record<InstallHints>("InstallHints")
                                    .field("windowsDisplayNames", &InstallHints::windows_display_names)
                                    .with_default()
                                    .field("windowsDisplayNamePrefixes", &InstallHints::windows_display_name_prefixes)
                                    .with_default()
                                    .field("windowsPublisher", &InstallHints::windows_publisher)
                                    .field("macosAppName", &InstallHints::macos_app_name)
                                    .field("linuxDesktopNames", &InstallHints::linux_desktop_names)
                                    .with_default()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<ConfigReadMapping>::schema() {
  static const RecordSchema s = Record<ConfigReadMapping>("ConfigReadMapping")
                                    .field("model", &ConfigReadMapping::model)
                                    .field("baseUrl", &ConfigReadMapping::base_url)
                                    .field("apiKey", &ConfigReadMapping::api_key)
                                    .build();
  return s;
}

// Optional members have no default here: in the array form each is needed in its position, and
// only the defaulted ones (empty list, empty text, false, empty PlatformPaths) may be missing.
const RecordSchema& RecordDef<PathsConfig>::schema() {
  using P = PathsConfig;
  static const RecordSchema s = Record<P>("PathsConfig")
                                    .field("name", &P::name)
                                    .field("names", &P::names)
                                    .field("category", &P::category)
                                    .field("apiProtocol", &P::api_protocol)
                                    .with_default()
                                    .field("installUrl", &P::install_url)
                                    .field("docs", &P::docs)
                                    .with_default()
                                    .field("command", &P::command)
                                    .with_default()
                                    .field("envVar", &P::env_var)
                                    .field("configDir", &P::config_dir)
                                    .with_default()
                                    .field("configDirAlt", &P::config_dir_alt)
                                    .field("configFile", &P::config_file)
                                    .with_default()
                                    .field("configFileAlt", &P::config_file_alt)
                                    .field("requireConfigFile", &P::require_config_file)
                                    .with_default()
                                    .field("detectByConfigDir", &P::detect_by_config_dir)
                                    .with_default()
                                    .field("paths", &P::paths)
                                    .with_default()
                                    .field("skillsPath", &P::skills_path)
                                    .field("defaultSkillsPath", &P::default_skills_path)
                                    .field("extensionPaths", &P::extension_paths)
                                    .field("alwaysInstalled", &P::always_installed)
                                    .with_default()
                                    .field("version", &P::version)
                                    .field("description", &P::description)
                                    .field("launchable", &P::launchable)
                                    .with_default()
                                    .field("launchType", &P::launch_type)
                                    .field("launchFile", &P::launch_file)
                                    .field("noModelConfig", &P::no_model_config)
                                    .with_default()
                                    .field("launchUri", &P::launch_uri)
                                    .field("website", &P::website)
                                    .field("startCommand", &P::start_command)
                                    .field("extensionId", &P::extension_id)
                                    .field("pythonModule", &P::python_module)
                                    .field("installHints", &P::install_hints)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<ConfigMapping>::schema() {
  using M = ConfigMapping;
  static const RecordSchema s = Record<M>("ConfigMapping")
                                    .field("docs", &M::docs)
                                    .with_default()
                                    .field("configFile", &M::config_file)
                                    .with_default()
                                    .field("format", &M::format, defaults_to(std::string("json")))
                                    .field("custom", &M::custom)
                                    .with_default()
                                    .field("read", &M::read)
                                    .with_default()
                                    .field("write", &M::write)
                                    .with_default()
                                    .build();
  return s;
}

Result<PathsConfig> read_paths_config(std::string_view text) { return read_text<PathsConfig>(text); }

LoadResult<PathsConfig> load_paths_config(const std::filesystem::path& path) {
  return load_file_with<PathsConfig>(path, read_paths_config);
}

Result<ConfigMapping> read_config_mapping(std::string_view text) { return read_text<ConfigMapping>(text); }

}  // namespace vantreel::records
