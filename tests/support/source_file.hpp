#pragma once
// Files of the source tree (fixtures), found by walking up from the test program, which lives in a
// build folder inside the tree.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vantreel::testing {

// The bytes of `relative` (a path from the top of the source tree); nothing when no folder above
// the test program holds it.
inline std::optional<std::string> read_source_file(const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / relative)) {
      std::ifstream in(dir / relative, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace vantreel::testing
