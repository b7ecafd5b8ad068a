#pragma once
// What the lines of a Claude Code or Codex session file say about its session, one line at a
// time in file order: the session id and the working folder, the title, and the user and
// assistant messages. A line that is not JSON says nothing.
//
// A line is read by the plain scan (line_scan.hpp) where it can be, and otherwise by a general
// JSON reader; either way it says the same. A line that can say nothing new is passed over
// unread (see line_may_count in the source).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/usage/stores.hpp"

namespace vantreel::services::usage {

inline constexpr std::size_t kTitleChars = 40;

// Line feeds become blanks; a text over 40 characters keeps its first 40 and gets "...".
std::string make_session_title(std::string_view text);

// Whether the text, trimmed, begins with one of the context markers tools inject as user
// messages ("<environment_context>", "# AGENTS.md", ...).
bool is_injected_context_text(std::string_view text);

// What the lines read so far say. A later session id (and, in Codex, folder) replaces an earlier
// one; the first Claude Code folder and the first title stay.
struct SessionFacts {
  std::string raw_id;
  std::string cwd;
  std::string title;
  std::uint32_t messages = 0;

  bool operator==(const SessionFacts&) const = default;
};

// Readable bytes a line needs after its end (the general reader reads ahead).
inline constexpr std::size_t kSessionLinePadding = 64;

// Reads the lines of one file (or piece of one) on one thread; keeps its buffers between lines.
class SessionLineReader {
 public:
  SessionLineReader();
  ~SessionLineReader();
  SessionLineReader(const SessionLineReader&) = delete;
  SessionLineReader& operator=(const SessionLineReader&) = delete;

  // Adds what one line says to `facts`. The line is valid UTF-8 and has kSessionLinePadding
  // readable bytes after it.
  void take(Family family, SessionFacts& facts, std::string_view line);

  // The same through the general reader alone, for every line: what `take` agrees with.
  void take_parsed(Family family, SessionFacts& facts, std::string_view line);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace vantreel::services::usage
