#pragma once
// Retagging Codex's stored history with the provider that config.toml names now, so that every
// earlier conversation shows up under it.
//
// Two stores in the Codex folder are changed:
//   - the state databases ("state_*.sqlite" in the folder and its "sqlite" subfolder): rows of
//     `threads` whose model_provider differs (NULL included) are updated. Before any row changes,
//     the database is copied with VACUUM INTO to "<name>.vt-merge-bak-YYYYmmdd-HHMMSS" (local
//     time), the copy is checked (it opens, passes quick_check and holds the rows to change), and
//     only the five newest copies are kept. A database that Codex holds locked is never changed:
//     after the busy time-out it is skipped and counted, and a Warn line names it.
//   - the rollout files (*.jsonl in "sessions" down to three folder levels below it, and directly
//     in "archived_sessions"): a first line that is a session_meta record naming another provider
//     is rewritten (compact JSON, keys sorted); every other byte is copied unchanged. Files changed
//     within the last two minutes (or in the future) are left to the Codex that may be writing them.
// Nothing fails the caller: problems are logged under "[CodexMerge]" and the file or database is
// left as it was.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::tool_config {

struct MergeCounts {
  std::size_t dbs_seen = 0;
  std::size_t threads_retagged = 0;
  std::size_t rollouts_rewritten = 0;
  std::size_t dbs_skipped = 0;
  bool operator==(const MergeCounts&) const = default;
};

struct MergeOptions {
  std::chrono::milliseconds busy_timeout{3000};
  std::chrono::seconds min_rollout_age{120};
  std::size_t backups_kept = 5;
};

// The first non-empty double-quoted top-level model_provider of config.toml's text.
std::optional<std::string> codex_merge_provider(std::string_view config_text);

// Reads the provider from <codex_dir>/config.toml and merges; logs the counts when anything was
// retagged or skipped, and a Warn line when there is no provider.
void merge_codex_sessions(const std::filesystem::path& codex_dir, const MergeOptions& options = {});

MergeCounts merge_codex_session_stores(const std::filesystem::path& codex_dir, std::string_view provider,
                                       const MergeOptions& options = {});

// Appends the *.jsonl files of `folder` and of its subfolders down to `depth` - 1 levels.
void collect_rollout_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

}  // namespace vantreel::services::tool_config
