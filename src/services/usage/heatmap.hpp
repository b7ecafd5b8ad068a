#pragma once
// The activity heatmap: one point per session of another tool active in the last 210 days,
// dated by the session's time, with its message count. JSONL files count their non-blank lines
// (cached by path and whole-second modification time in the data folder); databases are asked
// for their sessions since the cutoff. Points are neither sorted nor merged.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/usage/session_log.hpp"
#include "services/usage/stores.hpp"

namespace vantreel::services::usage {

struct HeatmapPoint {
  std::int64_t ts = 0;     // seconds since the epoch
  std::uint32_t count = 0;  // messages

  bool operator==(const HeatmapPoint&) const = default;
};

inline constexpr std::int64_t kHeatmapWindowSeconds = 18'144'000;  // 210 days

inline constexpr std::string_view kOpenCodeHeatmapQuery =
    "SELECT s.time_updated, COUNT(m.id) AS msg_count FROM session s LEFT JOIN message m ON m.session_id = s.id WHERE "
    "s.time_archived IS NULL AND s.time_updated >= ?1 GROUP BY s.id";
inline constexpr std::string_view kHermesHeatmapQuery =
    "SELECT started_at, message_count FROM sessions WHERE archived = 0 AND started_at >= ?1";

// data folder / "cache" / "ai-career-heatmap-counts.json"; creates nothing.
std::filesystem::path heatmap_cache_path(const std::filesystem::path& data_dir);

// Lines in the first 32 MiB holding a byte other than blank, tab, LF, FF and CR; 0 when the file
// cannot be opened. Saturates at the largest 32-bit value. A file larger than `piece_bytes` is
// counted in pieces side by side (0: in one pass), with the same result.
std::uint32_t count_nonblank_lines(const std::filesystem::path& path, std::uint64_t piece_bytes = kSessionPieceBytes);

// `now` is the current time; the cache is read from and written (atomically) to `data_dir`.
std::vector<HeatmapPoint> compute_heatmap(const StoreRoots& roots, const std::filesystem::path& data_dir,
                                          std::chrono::system_clock::time_point now);

void opencode_heatmap_rows(const std::filesystem::path& db, std::uint64_t cutoff_seconds,
                           std::vector<HeatmapPoint>& points);
void hermes_heatmap_rows(const std::filesystem::path& db, std::uint64_t cutoff_seconds,
                         std::vector<HeatmapPoint>& points);

// [{"ts":..,"count":..},...]
std::string write_heatmap_points(const std::vector<HeatmapPoint>& points);

}  // namespace vantreel::services::usage
