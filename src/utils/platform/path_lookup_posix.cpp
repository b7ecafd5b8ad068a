#include "utils/platform/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantreel::platform {

namespace {

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(name), ec);
    if (ec || !is_executable_file(p)) return std::nullopt;
    return p;
  }
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry is skipped: running whatever lies in the current folder under a tool's
    // name is how a planted file gets started.
    auto candidate = std::filesystem::path(dir) / std::filesystem::path(name);
    if (!dir.empty() && is_executable_file(candidate)) {
      std::error_code ec;
      auto abs = std::filesystem::absolute(candidate, ec);
      return ec ? candidate : abs;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  auto found = find_executable_in(name, path ? std::optional<std::string>(path) : std::nullopt);
  if (!found) return std::nullopt;
  return utf8_lossy(found->native());
}

}  // namespace vantreel::platform
