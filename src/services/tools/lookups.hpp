#pragma once
// Small questions about one tool id, for the launcher, the configuration writers and detection.
// Each works on its own copy of the cached definitions; an unknown id gives the empty answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/tools/definitions.hpp"
#include "services/tools/override_file.hpp"

namespace vantreel::services::tools {

std::optional<std::string> get_tool_command(std::string_view id);        // non-empty "command"
std::optional<std::string> get_tool_start_command(std::string_view id);  // non-empty "startCommand"
std::optional<std::string> get_tool_launch_uri(std::string_view id);     // "launchUri", even empty
bool is_vscode_extension(std::string_view id);                           // has "extensionPaths"
bool is_configurable_desktop_app(std::string_view id);  // category "desktop" (any case), model config allowed
std::optional<std::string> find_existing_tool_path(std::string_view id);
std::vector<std::string> get_tool_exe_names(std::string_view id);
// The definition and its mapping's configuration file, expanded.
std::optional<std::pair<ToolDefinition, std::filesystem::path>> find_tool_config_path(std::string_view id);
// Whether the definition names install evidence beyond a configuration folder.
bool has_install_locations(const records::PathsConfig& config);

// Every definition without "alwaysInstalled", by id, with its default paths expanded, "/" as the
// separator, each once. Reads the tools folder afresh without overrides; the cache is untouched.
std::vector<DefaultPathEntry> scan_default_tool_paths();

// Stores `value` at the dotted key path, creating (or replacing non-object) members on the way.
// A top-level value that is neither an object nor null is left unchanged (false).
bool set_json_pointer(nlohmann::json& doc, std::string_view key_path, nlohmann::json value);

// The display form of a detected path: no "\\?\" prefix, this platform's separator.
std::string normalize_path(std::string text);

}  // namespace vantreel::services::tools
