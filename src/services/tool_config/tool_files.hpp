#pragma once
// Writing and removing the files of outside tools (and our own files next to them).
//
// A file that is a symbolic link is written through to its target (a temporary file beside the
// resolved target, renamed over it) when the target is a regular file the user owns inside the
// home folder; the link itself is never replaced. Any other link is refused with
// "{path} is a symbolic link to {target}, which is not a regular file of yours inside your home
// folder; it was left unchanged". Inside an apply (tool_file_ledger.hpp) the open session keeps the
// file's text before it changes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

// Where a write of `path` lands: `path` itself, or the checked target of a link.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// The whole text through a temporary file and a rename (write_file_atomic), parent folders made.
Result<void> write_tool_file(const std::filesystem::path& path, std::string_view text,
                             std::optional<std::filesystem::perms> perms = std::nullopt);

// Removes the file (a missing one is not an error).
Result<void> remove_tool_file(const std::filesystem::path& path);

// The file's text, nothing when it does not exist, an error when it cannot be read.
Result<std::optional<std::string>> read_tool_file(const std::filesystem::path& path);

}  // namespace vantreel::services::tool_config
