#include "utils/platform/data_dir.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::platform {

namespace {

constexpr const char* kFallback = "/data/local/tmp/.vantreel";

// The path without its last component, by component (repeated separators and inner "."
// components do not count). A bare root or an empty path has no parent; a single relative
// component has the empty path as its parent.
std::optional<std::string> parent_of(std::string_view p) {
  if (p.empty()) return std::nullopt;
#ifdef _WIN32
  constexpr std::string_view seps = "/\\";
#else
  constexpr std::string_view seps = "/";
#endif
  bool absolute = seps.find(p.front()) != std::string_view::npos;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find_first_of(seps, i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    bool leading_dot = !absolute && parts.empty() && i == 0 && part == ".";
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    i = j + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out;
}

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& override_root() {
  static std::optional<std::filesystem::path> root;
  return root;
}

}  // namespace

void set_home_override(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(override_mutex());
  override_root() = std::move(root);
}

std::optional<std::filesystem::path> home_override() {
  std::lock_guard lock(override_mutex());
  return override_root();
}

std::filesystem::path data_dir_for(const std::optional<std::filesystem::path>& home, const char* tmpdir) {
  if (home) return *home / ".vantreel";
  if (tmpdir && utf8::is_valid(tmpdir)) {
    if (auto parent = parent_of(tmpdir)) return path_from_text(*parent) / "files" / ".vantreel";
  }
  return kFallback;
}

std::filesystem::path data_dir() { return data_dir_for(home_dir(), std::getenv("TMPDIR")); }

std::optional<std::filesystem::path> window_state_path() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".vantreel" / "window-state.json";
}

}  // namespace vantreel::platform
