#pragma once
// Keeping a file of ours that we could not use before it would be replaced.
//
// Every store of ours (settings, models, saved servers, model settings) reads a file that exists
// but cannot be read or parsed as "nothing stored", and before its first write over that file
// calls keep_unusable_file: the file is renamed aside with its bytes untouched and the log says
// where it went, so that a save never silently replaces what the user had.
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel {

// Renames the file to "<name>.corrupt", else "<name>.corrupt.2", ... (an older copy kept aside is
// never replaced). Answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

// A regular file at `path` is moved aside (move_aside) and "<tag> <path> could not be read; kept
// as <new path>" goes to the log under `log_target`; the new path is the answer. Anything else
// found there (a folder, a link, a FIFO, a device) is not moved and the answer is nothing: the
// caller must not write over it. The error is why the move failed (the file stays where it is).
Result<std::optional<std::filesystem::path>> keep_unusable_file(const std::filesystem::path& path,
                                                                std::string_view log_target, std::string_view tag);

}  // namespace vantreel
