#pragma once
// The session log reader: one Claude Code or Codex JSONL session file turned into the record the
// career list shows. The file is read as it stands (a tool may be appending to it), line by line;
// lines that are not JSON are skipped, and nothing is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/usage/stores.hpp"

namespace vantreel::services::usage {

// One session of another tool as the career page lists it. JSON keys are the member names, in
// this order; the optional members are written as null when absent.
struct CareerSession {
  std::string id;    // family text + "_native_" + session_token
  std::string name;  // display title
  std::string tool;  // family text
  std::string cwd;   // empty when unknown
  std::optional<std::string> session_token;
  std::string saved_at;  // decimal milliseconds since the epoch; empty when unknown
  std::optional<std::string> file_path;
  std::optional<std::uint32_t> turn_count;

  bool operator==(const CareerSession&) const = default;
};

inline constexpr std::size_t kTitleChars = 40;
// A line longer than this is skipped as unreadable rather than held in memory whole.
inline constexpr std::size_t kMaxSessionLineBytes = 64u << 20;

// Line feeds become blanks; a text over 40 characters keeps its first 40 and gets "...".
std::string make_session_title(std::string_view text);

// Whether the text, trimmed, begins with one of the context markers tools inject as user
// messages ("<environment_context>", "# AGENTS.md", ...).
bool is_injected_context_text(std::string_view text);

// The file's modification time as decimal milliseconds, or empty when unknown or before 1970.
std::string file_modified_millis_text(const std::filesystem::path& path);

// Claude Code's project folder names stand for the working folder ("C--work--app" is
// "C:\work\app"); empty when the name holds no "--".
std::string cwd_from_project_folder(std::string_view folder_name);

// A file larger than this is read in pieces of about this size side by side (on the shared
// pool), with the same result as one pass from start to end.
inline constexpr std::uint64_t kSessionPieceBytes = 2u << 20;

// Reads one session file of family Claude or Codex. None when it cannot be opened or has no
// file name. `piece_bytes` 0 reads it in one pass.
std::optional<CareerSession> parse_native_session_file(Family family, const SessionFileEntry& entry,
                                                       std::uint64_t piece_bytes = kSessionPieceBytes);

// "a/b.c" as text for a record: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vantreel::services::usage
