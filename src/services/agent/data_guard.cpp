#include "services/agent/data_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "services/tool_config/relay_paths.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::agent {

namespace fs = std::filesystem;

namespace {

// Absolute, with every symlink of the part that exists resolved.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return std::nullopt;
  return canon;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty element a trailing slash leaves
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> refuse_program_data_path(std::string_view path) {
  std::vector<fs::path> roots{platform::data_dir()};
  if (auto relay = tool_config::relay_dir()) roots.push_back(*relay);
  auto target = resolved(platform::path_from_text(path));
  if (!target) return fmt::format("Access denied: cannot resolve '{}'", path);
  for (const fs::path& root : roots) {
    auto canon_root = resolved(root);
    if (canon_root && is_within(*target, *canon_root))
      return fmt::format("Access denied: '{}' is inside Vantreel's own data folder", path);
  }
  return std::nullopt;
}

std::vector<std::string> program_data_folder_names() {
  std::vector<std::string> names{".vantreel"};
  auto add = [&](const fs::path& folder) {
    std::string name = platform::path_text(folder.filename());
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  add(platform::data_dir());
  if (auto relay = tool_config::relay_dir()) add(*relay);
  return names;
}

}  // namespace vantreel::services::agent
