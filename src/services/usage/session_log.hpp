#pragma once
// The session log reader: one Claude Code or Codex JSONL session file turned into the record the
// career list shows. The file is read as it stands (a tool may be appending to it), line by line;
// lines that are not JSON are skipped, and nothing is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/usage/session_lines.hpp"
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

// A line longer than this is skipped as unreadable rather than held in memory whole.
inline constexpr std::size_t kMaxSessionLineBytes = 64u << 20;

// The file's modification time as decimal milliseconds, or empty when unknown or before 1970.
std::string file_modified_millis_text(const std::filesystem::path& path);

// Claude Code's project folder names stand for the working folder ("C--work--app" is
// "C:\work\app"); empty when the name holds no "--".
std::string cwd_from_project_folder(std::string_view folder_name);

// A file larger than this is read in pieces of about this size side by side (on the shared
// pool), with the same result as one pass from start to end.
inline constexpr std::uint64_t kSessionPieceBytes = 2u << 20;

// The most of one session file that the heatmap counts (and that the store size counts).
inline constexpr std::uint64_t kSessionFileByteCap = 33'554'432;

// The lines of a byte range that hold a byte other than blank, tab, LF, FF and CR. The range may
// begin or end inside a line; the tallies of ranges that follow one another join into one count
// from the start through merge_line_tallies.
struct LineTally {
  std::uint64_t count = 0;      // lines seen holding a non-blank byte in the range
  bool counted_first = false;   // one of them is the line the range begins inside of
  bool has_line_feed = false;
  bool counted_last = false;    // the line the range ends inside of (so far) is among them
  bool failed = false;          // a read failed: the file ends here

  void scan(const unsigned char* p, const unsigned char* end);
  // The same as scan(p, lf + 1) where *lf is the range's only line feed.
  void scan_line(const unsigned char* p, const unsigned char* lf);
};

// The tallies in file order as one count from the start: a line that crosses from one range into
// the next counts once. A tally whose read failed ends the file. Saturates at the largest 32-bit
// value.
std::uint32_t merge_line_tallies(const std::vector<LineTally>& tallies);

// What one read of a session file gives: the session the career list shows (none when the file
// cannot be opened or has no file name) and the heatmap's count of its non-blank lines in the
// first kSessionFileByteCap bytes.
struct SessionFileRead {
  std::optional<CareerSession> session;
  std::uint32_t nonblank_lines = 0;
};

// Reads one session file of family Claude or Codex, once, for both. `piece_bytes` 0 reads it in
// one pass.
SessionFileRead read_native_session_file(Family family, const SessionFileEntry& entry,
                                         std::uint64_t piece_bytes = kSessionPieceBytes);

// The session of one file for the career list. A scan reads each file once: when the heatmap
// read the file as it stands now, its session is taken from that read; otherwise the file is
// read, and its line count is kept for the heatmap.
std::optional<CareerSession> parse_native_session_file(Family family, const SessionFileEntry& entry,
                                                       std::uint64_t piece_bytes = kSessionPieceBytes);

// The heatmap's count of one file, the same way round: taken from the list's read of the file as
// it stands now, or read. A file of the family the career list shows is read whole and its
// session kept for the list; any other is only counted, since no list will read it.
std::uint32_t session_file_line_count(const SessionFileEntry& entry);

// The family whose sessions the career list showed last (Claude Code, the page's first, until
// one is asked for): the one whose files the heatmap reads whole for the list.
void note_listed_family(Family family);

// Drops what either reader's read of a file left for the other, so the next scan reads every
// file again (a cold start, as the benches time it).
void forget_session_file_reads();

// "a/b.c" as text for a record: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vantreel::services::usage
