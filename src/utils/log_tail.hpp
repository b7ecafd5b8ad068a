#pragma once
// The newest lines of the application's log files.
#include <cstdint>
#include <filesystem>
#include <string>

#include "utils/result.hpp"

namespace vantreel::log {

// Collects up to `lines` non-blank lines from the log files in `log_dir` (every file whose
// lower-cased name begins with "vantreel" and contains ".log"), newest file first, and answers
// them oldest to newest joined by "\n". A missing folder, unreadable or non-UTF-8 files give
// fewer lines, not an error; only a folder that exists but cannot be listed fails.
Result<std::string> read_log_tail(const std::filesystem::path& log_dir, std::uint64_t lines);

}  // namespace vantreel::log
