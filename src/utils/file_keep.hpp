#pragma once
// Keeping a file we could not use before it would be replaced.
#include <filesystem>

#include "utils/result.hpp"

namespace vantreel {

// Renames the file to "<name>.corrupt", else "<name>.corrupt.2", ... (an older copy kept aside is
// never replaced). Answers the new path.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace vantreel
