#pragma once
// The tool catalogue: the tools folder (found among a few candidate places, the application's
// resource folder first), one ToolDefinition per tool folder in it with the user's override
// paths merged in, and a process-wide cache that every lookup reads. The cache fills on first use
// and is emptied by each tool scan, so a scan always sees the files as they are on disk.
//
// Lock order: cache, then resource folder. Both are plain mutexes held only for the work named
// (the cache for a whole load, so callers arriving together share one load). Callers always get
// deep copies. Nothing here writes to disk; every failure shortens the list and logs.
#include <filesystem>
#include <optional>
#include <vector>

#include "services/tools/definitions.hpp"

namespace vantreel::services::tools {

// Stores the resource folder (replacing any earlier one) and logs it.
void set_resource_dir(const std::filesystem::path& dir);
// Empties the slot again (tests).
void reset_resource_dir();

// The tools folder: "tools" or "_up_/tools" in the resource folder, or the resource folder itself
// when it holds tool folders; then "tools", "_up_/tools" beside the executable and "tools" in its
// parent; then "tools" in the working folder. Nothing (and a warning) when none exists.
std::optional<std::filesystem::path> resolve_tools_dir();

// Whether some entry of `folder` is a folder holding a "paths.json".
bool contains_tool_definitions(const std::filesystem::path& folder);

// Reads every tool folder of the tools folder, in listing order. with_overrides: merges the
// user's "tool-paths.json" into this platform's path list.
std::vector<ToolDefinition> load_tool_definitions(bool with_overrides);

// A copy of the cached list, loading it (with overrides) when the cache is empty.
std::vector<ToolDefinition> get_tool_definitions();
void clear_tool_definitions();

// The first definition with exactly this id, from the cached list.
std::optional<ToolDefinition> find_tool_definition(std::string_view id);

// The file names of the executables that the tool's definition lists for this platform (user
// overrides applied), in list order, each once; entries without a file name or whose name is not
// valid UTF-8 are skipped. An unknown id or a definition without such a list gives none.
std::vector<std::string> tool_image_names(std::string_view id);
std::vector<std::string> image_names_of(const std::vector<std::string>& executable_paths);

// An optional text as the log shows it: "None", or Some("text") with backslash, quote and control
// characters escaped.
std::string debug_option(const std::optional<std::string>& text);

}  // namespace vantreel::services::tools
