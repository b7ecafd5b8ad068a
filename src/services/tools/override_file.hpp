#pragma once
// The user's tool path override file "tool-paths.json" in ".vantreel" of the home folder: a JSON
// object from tool id to a path text or a list of path texts, put ahead of a tool's own paths when
// the catalogue loads. Keys starting with "_" are comments. The catalogue only reads the file;
// open_tool_paths_config seeds it once, never over an existing (or unreadable) file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/tool_definition.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tools {

// tool id (exact) -> non-empty list of paths as written
using OverrideMap = std::map<std::string, std::vector<std::string>>;

// <home>/.vantreel/tool-paths.json; nothing without a home folder.
std::optional<std::filesystem::path> override_file_path();

// The overrides a parsed file holds (any value but an object holds none).
OverrideMap overrides_from_json(const nlohmann::json& value);

// Reads the file: missing gives none silently; unreadable or not JSON gives none with a warning.
OverrideMap read_override_file(const std::filesystem::path& path);

// The user's paths first, then the definition's own, each text once.
void merge_override(records::PlatformPaths& paths, const std::vector<std::string>& user_paths);

// One member per tool id (ascending), each an array of its default paths; pretty, final line feed.
struct DefaultPathEntry {
  std::string id;
  std::vector<std::string> paths;
};
std::string seeded_override_text(const std::vector<DefaultPathEntry>& entries);

// Creates `path` with `text` only when no file is there: the text goes to a temporary file of the
// file layer (one the stale-file clean-up knows) that is then published without replacing, so an
// existing file (or one made meanwhile) is never replaced.
// Answers false when the file was already there.
Result<bool> create_file_if_absent(const std::filesystem::path& path, std::string_view text);

}  // namespace vantreel::services::tools
