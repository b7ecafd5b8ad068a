#pragma once
// Installs that Windows itself knows of: the uninstall entries installers write to the registry
// (matched by a definition's InstallHints) and the per-user folders of Store packages. The
// registry comes in as an interface: on Linux it is a machine without one, tests fill a fake.
// Everything here only reads; every obstacle gives the absent result.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_definition.hpp"
#include "utils/platform/registry.hpp"

namespace vantreel::services::tools {

// All arguments already lower-cased. Equal to a display name, or equal to a prefix, or starting
// with a prefix followed by one space.
bool install_hint_matches(std::string_view display_name, const std::vector<std::string>& names,
                          const std::vector<std::string>& prefixes);

// The executable ("DisplayIcon") or install folder ("InstallLocation") of the first matching
// uninstall entry that names an existing path.
std::optional<std::string> registry_install_hint(const records::PathsConfig& config,
                                                 const platform::Registry& registry = platform::system_registry());

// The "DisplayVersion" of the first matching entry that has a non-empty one.
std::optional<std::string> registry_version(const records::InstallHints& hints,
                                            const platform::Registry& registry = platform::system_registry());

// The folder in `packages` of the Store package a launch URI names (shell:AppsFolder\Name_suffix!App),
// also its "Beta" variant.
std::optional<std::filesystem::path> find_store_app(const std::filesystem::path& packages, std::string_view launch_uri);

// The executable of a tool id: the first existing entry of its path list, else the registry hit
// (an install folder joined with the first of the entries' file names that is a file there).
std::optional<std::string> resolve_tool_executable(std::string_view tool_id,
                                                   const platform::Registry& registry = platform::system_registry());

}  // namespace vantreel::services::tools
