#pragma once
// A generated home folder for the usage statistics benchmark: Claude Code and Codex session
// files in the line shapes those tools write (with usage records), a few files of 40 MiB, and
// OpenCode and Hermes databases. Made once per size and reused (a marker file records the size).
#include <cstdint>
#include <filesystem>

namespace vantreel::bench {

struct FixtureHomeStats {
  std::uint64_t jsonl_bytes = 0;
  std::uint64_t claude_files = 0;
  std::uint64_t codex_files = 0;
};

// Makes (or finds) the home under `root` with about `target_bytes` of session files.
FixtureHomeStats make_fixture_home(const std::filesystem::path& root, std::uint64_t target_bytes);

// Makes (or finds) a home under `root` of `files` session files (six tenths Claude Code, the rest
// Codex) of `lines` / `files` lines each, in the same line shapes.
FixtureHomeStats make_line_tree_home(const std::filesystem::path& root, std::uint64_t files, std::uint64_t lines);

}  // namespace vantreel::bench
