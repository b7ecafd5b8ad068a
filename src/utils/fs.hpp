#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel {

// The operating system's text for an errno value ("Permission denied").
std::string os_error_text(int err);

// Owner-only permissions (0600) for every file of ours that holds user data (settings, models,
// saved servers, agent histories, usage, the log).
inline constexpr std::filesystem::perms kPrivateFileMode =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates `folder` and whichever of its parents are missing; each folder made here is
// owner-only (0700 on POSIX). Folders that exist are left as they are.
Result<void> create_private_folders(const std::filesystem::path& folder);

// Writes `text` to `path` through a temporary file in the same folder: the temporary file is
// written, flushed to disk and renamed over the target, so readers see either the old or the new
// content, never a partial file. Missing parent folders are created (owner-only when `perms` is
// owner-only). With `perms` the file gets exactly those permissions (the umask does not apply);
// without, an existing file keeps its mode and a new one gets 0666 minus the umask.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::perms> perms = std::nullopt);

// The same replace without waiting for the disk: a running program still sees the old or the new
// content whole, but after a crash of the system the file may hold either, nothing, or bytes that
// do not read back. Only for a cache that is rebuilt when it does not read (its loss costs a
// recount).
Result<void> write_cache_file_atomic(const std::filesystem::path& path, std::string_view text,
                                     std::optional<std::filesystem::perms> perms = std::nullopt);

// Appends one piece of the file being written; false when it could not be written.
using WriteChunk = std::function<bool(std::string_view)>;

// The same replace with the content handed piece by piece by `fill` to `write` (for content too
// large to hold in memory); a failure of `fill` leaves the target untouched. When a piece could
// not be written, the error is the system's text for that write.
Result<void> write_file_atomic_with(const std::filesystem::path& path,
                                    const std::function<Result<void>(const WriteChunk& write)>& fill,
                                    std::optional<std::filesystem::perms> perms = std::nullopt);

// Reads the whole file. The error is the operating system's text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes all of `text` to the descriptor, retrying short writes and EINTR. False on any error
// (errno tells which).
bool write_all(int fd, std::string_view text);

}  // namespace vantreel
