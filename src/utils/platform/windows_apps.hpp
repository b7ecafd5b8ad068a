#pragma once
// Windows facts that locating a desktop application needs: the per-user application-data folder
// (where installers and Store packages live) and the "where" lookup tool. A machine without them
// (Linux) answers with nothing for both.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::platform {

// %LOCALAPPDATA% on Windows; nothing elsewhere.
std::optional<std::filesystem::path> local_app_data();

// The first path the Windows tool "where" prints for `file_name` (3-second limit). Nothing on a
// machine without that tool, and on any failure.
std::optional<std::filesystem::path> run_where(std::string_view file_name);

// Runs `program` with `args` (standard input and error on the null device) and gives the first
// line of its output that is not blank, trimmed; nothing when it cannot start, exits non-zero, is
// still running after `limit` (it is then stopped) or prints no such line. Invalid UTF-8 in the
// output is replaced.
std::optional<std::string> first_output_line(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit);

}  // namespace vantreel::platform
