#include "services/agent/data_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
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

std::vector<fs::path> data_roots() {
  std::vector<fs::path> roots{platform::data_dir()};
  if (auto relay = tool_config::relay_dir(); relay && *relay != roots.front()) roots.push_back(*relay);
  return roots;
}

// A walk visits at most this many entries; the data folder holds far fewer, a search folder may
// not (see refuse_linked_data_below).
constexpr std::size_t kMaxWalkEntries = 200000;

// Calls `visit` for every regular file below `root` (symlinks not followed, folders named in
// `skip` not entered) until it answers false; false when the walk stopped at the bound.
template <class Visit>
bool walk_regular_files(const fs::path& root, std::span<const std::string> skip, Visit&& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  std::size_t seen = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxWalkEntries) return false;
    fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(st)) {
      std::string name = platform::path_text(it->path().filename());
      if (std::find(skip.begin(), skip.end(), name) != skip.end()) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(st) && !visit(it->path())) return true;
  }
  return true;
}

// The files of the data folders that have more than one name: only they can be reached from
// elsewhere. Usually none, as every file there is written through a rename.
std::vector<platform::FileIdentity> linked_data_files() {
  std::vector<platform::FileIdentity> linked;
  for (const fs::path& root : data_roots()) {
    walk_regular_files(root, {}, [&](const fs::path& file) {
      if (auto id = platform::file_identity(file); id && id->regular && id->links > 1) linked.push_back(*id);
      return true;
    });
  }
  return linked;
}

bool is_linked_data_file(const platform::FileIdentity& id, const std::vector<platform::FileIdentity>& linked) {
  if (!id.regular || id.links <= 1) return false;
  return std::any_of(linked.begin(), linked.end(), [&](const platform::FileIdentity& d) { return d.same_file(id); });
}

std::string hard_link_refusal(std::string_view path) {
  return fmt::format("Access denied: '{}' is another name of a file in Vantreel's own data folder", path);
}

}  // namespace

std::optional<std::string> refuse_program_data_path(std::string_view path) {
  const fs::path given = platform::path_from_text(path);
  auto target = resolved(given);
  if (!target) return fmt::format("Access denied: cannot resolve '{}'", path);
  for (const fs::path& root : data_roots()) {
    auto canon_root = resolved(root);
    if (canon_root && is_within(*target, *canon_root))
      return fmt::format("Access denied: '{}' is inside Vantreel's own data folder", path);
  }
  if (auto id = platform::file_identity(given); id && id->regular && id->links > 1)
    return refuse_program_data_file(path, *id);
  return std::nullopt;
}

std::optional<std::string> refuse_program_data_file(std::string_view path, const platform::FileIdentity& opened) {
  if (!opened.regular || opened.links <= 1) return std::nullopt;
  if (is_linked_data_file(opened, linked_data_files())) return hard_link_refusal(path);
  return std::nullopt;
}

std::optional<std::string> refuse_linked_data_below(std::string_view folder, std::span<const std::string> skip_dirs) {
  const std::vector<platform::FileIdentity> linked = linked_data_files();
  if (linked.empty() || folder.empty()) return std::nullopt;
  const fs::path root = platform::path_from_text(folder);
  std::optional<std::string> refusal;
  bool whole = walk_regular_files(root, skip_dirs, [&](const fs::path& file) {
    auto id = platform::file_identity(file);
    if (!id || !is_linked_data_file(*id, linked)) return true;
    refusal = hard_link_refusal(platform::path_text(file));
    return false;
  });
  if (refusal) return refusal;
  if (!whole)
    return fmt::format(
        "Access denied: '{}' holds too many files to check for other names of Vantreel's data files; search a "
        "smaller folder",
        folder);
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
