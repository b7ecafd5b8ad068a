#include "utils/platform/data_dir.hpp"

#include <cstdlib>

namespace vantreel::platform {

std::optional<std::filesystem::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

std::filesystem::path data_dir() {
  if (auto h = home_dir()) return *h / ".vantreel";
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) {
    std::filesystem::path p(tmp);
    if (p.has_relative_path() && p != p.root_path()) return p.parent_path() / "files" / ".vantreel";
  }
  return "/data/local/tmp/.vantreel";
}

std::optional<std::filesystem::path> window_state_path() {
  if (auto h = home_dir()) return *h / ".vantreel" / "window-state.json";
  return std::nullopt;
}

}  // namespace vantreel::platform
