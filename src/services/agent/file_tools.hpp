#pragma once
// The file_read, file_edit and file_write tools, on this machine or on a saved server.
//
// Reads show at most 8000 bytes (cut on a character boundary, then "\n... [file truncated]") and
// take only the first 8001 bytes of the file, on this machine or (through ServerAccess) on a
// server; a view that is not UTF-8 is refused, and so is anything on this machine but a regular
// file (a FIFO would never end). An empty file reads as empty.
// The edit refuses a truncated view, an old string that is missing or found more than once, and
// writes back through the write operation. Local paths inside the program's data folder are refused
// (see data_guard.hpp). Server writes send exact bytes (see build_remote_write_plan).
//
// On a server, what file_read shows has every form of the server's sudo password masked; the edit
// works on the file's own bytes (a "***" in the old string is text), and writes go through a
// symbolic link to its target (remote_write_target). Reads refuse anything but a regular file, and
// writes an existing target that is not one ("Not a regular file").
#include <string>
#include <string_view>

#include "services/agent/server_access.hpp"
#include "services/agent/tool_context.hpp"
#include "services/agent/tool_outcome.hpp"

namespace vantreel::services::agent {

inline constexpr std::size_t kFileReadCap = 8000;
inline constexpr std::string_view kFileCutMarker = "\n... [file truncated]";
inline constexpr std::string_view kRunnerCutHead = "[output truncated, showing last";

Awaitable<ToolOutcome> read_file_on_target(const AgentToolContext& ctx, std::string path, std::string server_id);

Awaitable<ToolOutcome> edit_file_on_target(const AgentToolContext& ctx, std::string path, std::string old_string,
                                           std::string new_string, std::string server_id);

Awaitable<ToolOutcome> write_file_over_ssh(const AgentToolContext& ctx, std::string path, std::string content,
                                           std::string server_id);

// Where a write of `path` on a server lands: the path itself, or the target of the symbolic link it
// is (resolved on the server, `readlink -f`), so that the link stays a link; or why it may not be
// written there (a link that cannot be resolved, a folder, a target that is not a regular file, the
// runner's failure).
Awaitable<Result<std::string>> remote_write_target(ServerAccess& servers, std::string server_id, std::string path,
                                                  std::stop_token stop);

// Pieces of the edit, pure.
// Text split at line feeds, a last empty piece left out; 0 counts as 1.
std::size_t edit_line_count(std::string_view text);
// Occurrences scanned from the start, never overlapping.
std::size_t count_occurrences(std::string_view text, std::string_view needle);
// The view a read of `bytes` shows: all of it up to 8000 bytes, else the cut plus the marker.
// Nothing when the shown bytes are not UTF-8.
std::optional<std::string> bounded_file_view(std::string_view bytes);

}  // namespace vantreel::services::agent
