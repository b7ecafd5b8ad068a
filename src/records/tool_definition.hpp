#pragma once
// A tool definition ("paths.json" in one tool's folder) and the small records nested in it and
// in the folder's mapping file. These files ship with the program; they are only read.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

// Per-operating-system lists of paths.
struct PlatformPaths {
  std::optional<std::vector<std::string>> win32;
  std::optional<std::vector<std::string>> darwin;
  std::optional<std::vector<std::string>> linux_;  // key "linux"

  bool operator==(const PlatformPaths&) const = default;
};

// Where the tool keeps its skills folder.
struct SkillsPathConfig {
  std::optional<std::string> env_var;
  std::optional<std::vector<std::string>> win32;
  std::optional<std::vector<std::string>> darwin;
  std::optional<std::vector<std::string>> linux_;  // key "linux"
  std::optional<std::string> npm_module;

  bool operator==(const SkillsPathConfig&) const = default;
};

// Names under which an installation of the tool is listed.
struct InstallHints {
  std::vector<std::string> windows_display_names;
  std::vector<std::string> windows_display_name_prefixes;
  std::optional<std::string> windows_publisher;
  std::optional<std::string> macos_app_name;
  std::vector<std::string> linux_desktop_names;

  bool operator==(const InstallHints&) const = default;
};

// Key paths into the tool's own JSON configuration ("a.b.c") where its current model, base URL
// and API key are found; the value of the mapping file's "read" member.
struct ConfigReadMapping {
  std::optional<std::vector<std::string>> model;
  std::optional<std::vector<std::string>> base_url;
  std::optional<std::vector<std::string>> api_key;

  bool operator==(const ConfigReadMapping&) const = default;
};

// The tool's mapping file ("models.json", else "config.json"): where a chosen model is written
// into the tool's own configuration file and where its current model is read from.
struct ConfigMapping {
  std::string docs;
  std::string config_file;
  std::string format = "json";
  bool custom = false;
  std::optional<ConfigReadMapping> read;
  // key path -> name of the model field written there
  std::optional<std::map<std::string, std::string>> write;

  bool operator==(const ConfigMapping&) const = default;
};

struct PathsConfig {
  std::string name;
  std::optional<std::map<std::string, std::string>> names;
  std::string category;
  std::vector<std::string> api_protocol;
  std::optional<std::string> install_url;
  std::string docs;
  std::string command;
  std::optional<std::string> env_var;
  std::string config_dir;
  std::optional<std::string> config_dir_alt;
  std::string config_file;
  std::optional<std::string> config_file_alt;
  bool require_config_file = false;
  bool detect_by_config_dir = false;
  PlatformPaths paths;
  std::optional<SkillsPathConfig> skills_path;
  std::optional<std::string> default_skills_path;
  std::optional<PlatformPaths> extension_paths;
  bool always_installed = false;
  std::optional<std::string> version;
  std::optional<std::string> description;
  bool launchable = false;
  std::optional<std::string> launch_type;
  std::optional<std::string> launch_file;
  bool no_model_config = false;
  std::optional<std::string> launch_uri;
  std::optional<std::string> website;
  std::optional<std::string> start_command;
  std::optional<std::string> extension_id;
  std::optional<std::string> python_module;
  std::optional<InstallHints> install_hints;

  bool operator==(const PathsConfig&) const = default;
};

template <>
struct RecordDef<PlatformPaths> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<SkillsPathConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<InstallHints> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<ConfigReadMapping> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<PathsConfig> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<ConfigMapping> {
  static const RecordSchema& schema();
};

// Reads the whole text of one "paths.json". The program never writes these files.
Result<PathsConfig> read_paths_config(std::string_view text);
LoadResult<PathsConfig> load_paths_config(const std::filesystem::path& path);
Result<ConfigMapping> read_config_mapping(std::string_view text);

}  // namespace vantreel::records
