#pragma once
// File reads and atomic file writes (temp file in the same folder + fsync + rename).
#include "utils/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                               std::optional<std::filesystem::perms> perms = {});
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vantreel
