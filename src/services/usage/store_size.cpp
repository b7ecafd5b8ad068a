#include "services/usage/store_size.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "services/usage/heatmap.hpp"
#include "utils/platform/file_scan.hpp"

namespace vantreel::services::usage {

namespace fs = std::filesystem;

namespace {

void add_saturating(std::uint64_t& total, std::uint64_t n) {
  total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max() : total + n;
}

void add_file_size(const fs::path& path, std::uint64_t& total) {
  if (auto info = platform::file_info(path)) add_saturating(total, info->size);
}

}  // namespace

void sum_jsonl_bytes(const fs::path& folder, unsigned depth, std::uint64_t& total) {
  // The same walk as the session file collection, keeping sizes instead of entries.
  std::vector<SessionFileEntry> files;
  collect_session_files(folder, depth, Family::Claude, files);
  for (const auto& f : files) add_saturating(total, std::min(f.size, kSessionFileByteCap));
}

std::uint64_t sum_session_store_bytes(const StoreRoots& roots) {
  if (!roots.home) return 0;
  const fs::path& home = *roots.home;
  std::uint64_t total = 0;
  sum_jsonl_bytes(family_session_dir(Family::Claude, home, roots), family_walk_depth(Family::Claude), total);
  sum_jsonl_bytes(family_session_dir(Family::Codex, home, roots), family_walk_depth(Family::Codex), total);
  add_file_size(family_session_dir(Family::OpenCode, home, roots) / kOpenCodeDbName, total);
  add_file_size(family_session_dir(Family::Hermes, home, roots) / kHermesDbName, total);
  add_file_size(mimocode_db_path(home), total);
  return total;
}

}  // namespace vantreel::services::usage
