#include "services/usage/heatmap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include "records/local_model_settings.hpp"
#include "services/usage/read_buffer.hpp"
#include "services/usage/session_log.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/parallel.hpp"
#include "utils/platform/file_scan.hpp"

namespace vantreel::services::usage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::usage::heatmap";
constexpr std::size_t kReadBuffer = 256u << 10;
// A file of many pieces costs an open per piece; beyond this they add no speed.
constexpr std::uint64_t kMaxFilePieces = 64;

std::int64_t saturating_seconds(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::chrono::system_clock::time_point heatmap_cutoff(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto window = seconds(kHeatmapWindowSeconds);
  if (now.time_since_epoch() < system_clock::duration::min() + duration_cast<system_clock::duration>(window)) {
    return system_clock::time_point{};
  }
  return now - window;
}

// The files of the window that the cache cannot answer, counted side by side; the rest of the
// heatmap's work stays in file order. Each is read once for the heatmap and the career list
// alike: a file the list has just read gives its count without a read, and a file read here
// leaves its session for the list.
std::vector<std::uint32_t> count_uncached_files(const std::vector<const SessionFileEntry*>& todo) {
  std::vector<std::uint32_t> counts(todo.size());
  parallel_for(todo.size(), [&](std::size_t i) { counts[i] = session_file_line_count(*todo[i]); });
  return counts;
}

// Counts the JSONL files of the window into `points`, reusing and refreshing the cache.
void count_session_files(const std::vector<SessionFileEntry>& files, std::chrono::system_clock::time_point cutoff,
                         const fs::path& cache_path, std::vector<HeatmapPoint>& points) {
  records::CachedCountMap cache = records::load_cached_count_map(cache_path).value_or_default();
  struct InWindow {
    const SessionFileEntry* file;
    std::int64_t mtime;
    std::string key;
    std::optional<std::uint32_t> cached;
  };
  std::vector<InWindow> window;
  std::vector<const SessionFileEntry*> todo;
  for (const auto& file : files) {
    if (file.modified < cutoff) continue;
    InWindow w{&file, unix_seconds(file.modified), path_text(file.path), std::nullopt};
    if (auto it = cache.find(w.key); it != cache.end() && it->second.mtime == w.mtime) {
      w.cached = it->second.count;
    } else {
      todo.push_back(&file);
    }
    window.push_back(std::move(w));
  }
  std::vector<std::uint32_t> counted = count_uncached_files(todo);

  std::unordered_set<std::string> seen;
  bool changed = false;
  std::size_t next_counted = 0;
  for (auto& w : window) {
    seen.insert(w.key);
    std::uint32_t count;
    if (w.cached) {
      count = *w.cached;
    } else {
      count = counted[next_counted++];
      cache[w.key] = records::CachedCount{w.mtime, count};
      changed = true;
    }
    if (count > 0) points.push_back({w.mtime, count});
  }
  std::size_t pruned = std::erase_if(cache, [&](const auto& entry) { return !seen.contains(entry.first); });
  if (!changed && pruned == 0) return;
  // Replaced whole through a temporary file, so an overlapping call never reads half a cache.
  // A failed or lost write only costs a recount next time, so it does not wait for the disk.
  if (auto written = write_cache_file_atomic(cache_path, records::write_cached_count_map(cache), kPrivateFileMode); !written) {
    log::warnf(kLogTarget, "[AiCareer] heatmap cache write failed (non-fatal): {}", written.error());
  }
}

// Counts the next `length` bytes of an open file positioned at `offset` (fewer at its end).
LineTally count_piece(platform::SharedReadFile& file, std::uint64_t offset, std::uint64_t length) {
  LineTally piece;
  std::uint64_t left = length;
  // One buffer per thread, reused: a fresh one per file costs its page faults every time.
  thread_local ReadBuffer buffer;
  buffer.grow(kReadBuffer, 0);
  while (left > 0) {
    const std::size_t slot = read_slot(offset);
    auto* buf = reinterpret_cast<unsigned char*>(buffer.data() + slot);
    long n = file.read(buf, std::min<std::uint64_t>(kReadBuffer - slot, left));
    if (n < 0) piece.failed = true;
    if (n <= 0) break;
    left -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
    piece.scan(buf, buf + n);
  }
  return piece;
}

}  // namespace

fs::path heatmap_cache_path(const fs::path& data_dir) { return data_dir / "cache" / "ai-career-heatmap-counts.json"; }

std::uint32_t count_nonblank_lines(const fs::path& path, std::uint64_t piece_bytes) {
  auto file = platform::SharedReadFile::open(path);
  if (!file) return 0;
  std::int64_t size = file->seek(0, SEEK_END);
  if (size < 0 || file->seek(0, SEEK_SET) != 0) return 0;
  const std::uint64_t bytes = std::min(static_cast<std::uint64_t>(size), kSessionFileByteCap);
  std::uint64_t count = piece_bytes == 0 ? 1 : bytes / piece_bytes;
  count = std::clamp<std::uint64_t>(count, 1, kMaxFilePieces);
  std::vector<LineTally> pieces(count);
  parallel_for(count, [&](std::size_t i) {
    const std::uint64_t from = bytes * i / count;
    // The last piece reads up to the cap, as far as a file that grew meanwhile reaches.
    const std::uint64_t to = i + 1 == count ? kSessionFileByteCap : bytes * (i + 1) / count;
    if (i == 0) {
      pieces[i] = count_piece(*file, 0, to);
      return;
    }
    auto own = platform::SharedReadFile::open(path);
    if (!own || own->seek(static_cast<std::int64_t>(from), SEEK_SET) != static_cast<std::int64_t>(from)) {
      pieces[i].failed = true;
      return;
    }
    pieces[i] = count_piece(*own, from, to - from);
  });
  return merge_line_tallies(pieces);
}

void opencode_heatmap_rows(const fs::path& db_path, std::uint64_t cutoff_seconds, std::vector<HeatmapPoint>& points) {
  auto db = open_store_database(db_path);
  if (!db) return;
  auto stmt = db->prepare(kOpenCodeHeatmapQuery);
  if (!stmt) return;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t cutoff_ms = cutoff_seconds > kMax / 1000 ? std::numeric_limits<std::int64_t>::max()
                                                          : static_cast<std::int64_t>(cutoff_seconds * 1000);
  if (!stmt->bind_int64(1, cutoff_ms)) return;
  while (stmt->step() == StoreStatement::Step::Row) {
    auto updated = stmt->integer(0);
    auto messages = stmt->integer(1);
    if (!updated || !messages) continue;
    if (*messages > 0) points.push_back({*updated / 1000, static_cast<std::uint32_t>(*messages)});
  }
}

void hermes_heatmap_rows(const fs::path& db_path, std::uint64_t cutoff_seconds, std::vector<HeatmapPoint>& points) {
  auto db = open_store_database(db_path);
  if (!db) return;
  auto stmt = db->prepare(kHermesHeatmapQuery);
  if (!stmt || !stmt->bind_double(1, static_cast<double>(cutoff_seconds))) return;
  while (stmt->step() == StoreStatement::Step::Row) {
    auto started = stmt->real_or_integer(0);
    auto messages = stmt->integer(1);
    if (!started || !messages) continue;
    if (*messages > 0) points.push_back({saturating_seconds(*started), static_cast<std::uint32_t>(*messages)});
  }
}

std::vector<HeatmapPoint> compute_heatmap(const StoreRoots& roots, const fs::path& data_dir,
                                          std::chrono::system_clock::time_point now) {
  auto cutoff = heatmap_cutoff(now);
  if (!roots.home) return {};
  const fs::path& home = *roots.home;

  std::vector<SessionFileEntry> files;
  collect_session_files(family_session_dir(Family::Claude, home, roots), family_walk_depth(Family::Claude),
                        Family::Claude, files);
  collect_session_files(family_session_dir(Family::Codex, home, roots), family_walk_depth(Family::Codex),
                        Family::Codex, files);

  std::vector<HeatmapPoint> points;
  points.reserve(files.size());
  count_session_files(files, cutoff, heatmap_cache_path(data_dir), points);

  auto cutoff_seconds = static_cast<std::uint64_t>(unix_seconds(cutoff));
  opencode_heatmap_rows(family_session_dir(Family::OpenCode, home, roots) / kOpenCodeDbName, cutoff_seconds, points);
  opencode_heatmap_rows(mimocode_db_path(home), cutoff_seconds, points);
  hermes_heatmap_rows(family_session_dir(Family::Hermes, home, roots) / kHermesDbName, cutoff_seconds, points);
  return points;
}

std::string write_heatmap_points(const std::vector<HeatmapPoint>& points) {
  std::string out = "[";
  for (const auto& p : points) {
    if (out.size() > 1) out += ',';
    out += "{\"ts\":";
    out += std::to_string(p.ts);
    out += ",\"count\":";
    out += std::to_string(p.count);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vantreel::services::usage
