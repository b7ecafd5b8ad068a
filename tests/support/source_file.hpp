#pragma once
// Files of the source tree (fixtures), found by walking up from the test program, which lives in a
// build folder inside the tree.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantreel::testing {

// The folder of the running test program.
inline std::filesystem::path test_program_dir() {
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::filesystem::path(std::wstring(buf, n)).parent_path();
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
#endif
}

// The bytes of `relative` (a path from the top of the source tree); nothing when no folder above
// the test program holds it.
inline std::optional<std::string> read_source_file(const std::filesystem::path& relative) {
  namespace fs = std::filesystem;
  for (fs::path dir = test_program_dir(); !dir.empty(); dir = dir.parent_path()) {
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
