#include "services/usage/session_log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "services/usage/heatmap.hpp"
#include "services/usage/read_buffer.hpp"
#include "utils/parallel.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::usage {

namespace {

constexpr std::size_t kReadChunk = 256u << 10;
// A file of many pieces costs an open per piece; beyond this they add no speed.
constexpr std::uint64_t kMaxFilePieces = 64;

// How a pass over the lines of a file (or of a piece of it) ended.
enum class LinesEnd { Done, Stopped };  // Stopped: `on_line` said so or a read failed

// Feeds each line (without its line feed and a carriage return before it) to `on_line` until the
// file ends, a read fails, or `on_line` answers false. The bytes read below `count_to` are
// counted into `tally` as they come (every byte of the piece below it, whatever `on_line` does
// with its lines), so reading goes on after `on_line` said stop until they are all counted.
// Lines are views into one read buffer, with at least kSessionLinePadding readable bytes after
// each (the general reader reads past the end). Lines longer than kMaxSessionLineBytes (counting
// a carriage return before the line feed) are passed over whole: `on_line` never sees them. A read error ends the file; the line it cut is not used.
//
// A piece of the file: the lines that begin at or after `from` and before `to`, the last of them
// read to its end even past `to`. `from` is 0 or the offset the file is positioned at plus one
// (the byte before the piece tells whether a line begins at `from`).
template <class F>
LinesEnd for_each_line(platform::SharedReadFile& file, std::uint64_t from, std::uint64_t to, std::uint64_t count_to,
                       LineTally& tally, F&& on_line) {
  std::size_t cap = kReadChunk;  // data bytes the buffer holds; the padding comes after them
  // One buffer per thread, reused: a fresh one per file costs its page faults every time. One
  // grown for a long line is given back when the file is done.
  thread_local ReadBuffer buf;
  buf.grow(cap + kSessionLinePadding, 0);
  struct GiveBack {
    ~GiveBack() { buf.shrink(kReadChunk + kSessionLinePadding); }
  } give_back;
  // buf[i] holds the byte at file offset base + i; base stays a multiple of kReadAlign.
  const std::uint64_t start = from == 0 ? 0 : from - 1;
  std::uint64_t base = start - read_slot(start);
  std::size_t begin = read_slot(start), scanned = begin, end = begin;  // [begin, end) unused data; no line feed in [begin, scanned)
  // Passing over the rest of a line: one that is too long, or the one before the piece.
  bool oversized = from > 0;
  bool delivering = true;  // false once `on_line` said stop
  auto deliver = [&](std::size_t lf) {
    if (!delivering) return;
    std::string_view line(buf.data() + begin, lf - begin);
    if (line.size() > kMaxSessionLineBytes) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    delivering = on_line(line);
  };
  // The tally has counted the piece's bytes below `tallied` (they lie at buf[tallied - base]
  // while they are in the buffer): line by line as the line feeds are found, and whatever is
  // left before bytes leave the buffer.
  std::uint64_t tallied = from;
  auto tally_to = [&](std::uint64_t upto) {
    upto = std::min(upto, count_to);
    if (tallied >= upto) return;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + (tallied - base));
    tally.scan(p, p + (upto - tallied));
    tallied = upto;
  };
  auto tally_line = [&](std::size_t lf) {
    const std::uint64_t at = base + lf;
    if (at < tallied || at >= count_to) return;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    tally.scan_line(p + (tallied - base), p + lf);
    tallied = at + 1;
  };
  auto counted_all = [&] {
    tally_to(base + end);
    return base + end >= count_to;
  };
  auto drop_all = [&] {
    tally_to(base + end);
    const std::size_t slot = read_slot(base + end);
    base += end - slot;
    begin = scanned = end = slot;
  };
  for (;;) {
    // Make room: move the unused part to the front, or grow for a line longer than the buffer.
    if (begin >= kReadAlign && cap - end < kReadChunk / 2) {
      const std::size_t slot = read_slot(begin), moved = begin - slot;
      tally_to(base + begin);
      std::memmove(buf.data() + slot, buf.data() + begin, end - begin);
      base += moved;
      end -= moved;
      scanned -= moved;
      begin = slot;
    }
    if (end == cap) {
      if (cap > kMaxSessionLineBytes) {
        oversized = true;
        drop_all();
      } else {
        cap = std::min<std::size_t>(cap * 2, kMaxSessionLineBytes + 1);
        buf.grow(cap + kSessionLinePadding, end);
      }
    }
    long n = file.read(buf.data() + end, cap - end);
    if (n < 0) {
      tally_to(base + end);
      tally.failed = true;
      return LinesEnd::Stopped;
    }
    if (n == 0) break;
    end += static_cast<std::size_t>(n);
    if (!delivering) {
      if (counted_all()) return LinesEnd::Stopped;
      drop_all();
      continue;
    }
    while (scanned < end) {
      if (!oversized && base + begin >= to) {
        tally_to(base + end);
        return LinesEnd::Done;
      }
      auto* lf = static_cast<const char*>(std::memchr(buf.data() + scanned, '\n', end - scanned));
      if (!lf) {
        scanned = end;
        break;
      }
      std::size_t at = static_cast<std::size_t>(lf - buf.data());
      tally_line(at);
      if (oversized) {
        oversized = false;
      } else {
        deliver(at);
        if (!delivering) {
          if (counted_all()) return LinesEnd::Stopped;
          break;
        }
      }
      begin = scanned = at + 1;
    }
    if (oversized || !delivering) drop_all();
  }
  tally_to(base + end);
  if (delivering && !oversized && end > begin && base + begin < to) deliver(end);
  return delivering ? LinesEnd::Done : LinesEnd::Stopped;
}

// What one piece of a file gathered, whether the file's reading stopped inside it, and the
// piece's count of non-blank lines.
struct Piece {
  SessionFacts g;
  LinesEnd end = LinesEnd::Done;
  LineTally tally;
};

// Parses the lines of [from, to) of an open file positioned at the piece's start.
Piece gather_lines(Family family, platform::SharedReadFile& file, std::uint64_t from, std::uint64_t to) {
  Piece piece;
  SessionLineReader reader;
  piece.end = for_each_line(file, from, to, std::min(to, kSessionFileByteCap), piece.tally, [&](std::string_view line) {
    if (!simdjson::validate_utf8(line.data(), line.size())) return false;
    reader.take(family, piece.g, line);
    return true;
  });
  return piece;
}

struct GatheredFile {
  SessionFacts g;
  std::uint32_t nonblank_lines = 0;
};

// The pieces in file order as one pass would have gathered them: the session id and (Codex) the
// folder are the last given, the title and (Claude) the folder the first; messages add up. A piece
// where reading stopped ends the file there. The line counts join as one count from the start.
GatheredFile merge_pieces(Family family, std::vector<Piece>& pieces) {
  GatheredFile file;
  SessionFacts& all = file.g;
  std::vector<LineTally> tallies;
  tallies.reserve(pieces.size());
  bool stopped = false;
  for (Piece& p : pieces) {
    tallies.push_back(p.tally);
    if (stopped) continue;
    if (!p.g.raw_id.empty()) all.raw_id = std::move(p.g.raw_id);
    bool take_cwd = family == Family::Codex ? !p.g.cwd.empty() : all.cwd.empty();
    if (take_cwd) all.cwd = std::move(p.g.cwd);
    if (all.title.empty()) all.title = std::move(p.g.title);
    all.messages += p.g.messages;
    stopped = p.end == LinesEnd::Stopped;
  }
  file.nonblank_lines = merge_line_tallies(tallies);
  return file;
}

// A large file is read in pieces side by side, each cut at line starts; a small one in one pass.
GatheredFile gather_file(Family family, const std::filesystem::path& path, platform::SharedReadFile& file,
                         std::uint64_t piece_bytes) {
  std::int64_t size = file.seek(0, SEEK_END);
  if (size < 0 || file.seek(0, SEEK_SET) != 0) return {};
  auto bytes = static_cast<std::uint64_t>(size);
  std::uint64_t count = piece_bytes == 0 ? 1 : bytes / piece_bytes;
  count = std::clamp<std::uint64_t>(count, 1, kMaxFilePieces);
  std::vector<Piece> pieces(count);
  if (count == 1) {
    pieces[0] = gather_lines(family, file, 0, UINT64_MAX);
    return merge_pieces(family, pieces);
  }
  parallel_for(count, [&](std::size_t i) {
    const std::uint64_t from = bytes * i / count;
    const std::uint64_t to = i + 1 == count ? UINT64_MAX : bytes * (i + 1) / count;  // the last reads to the end
    if (i == 0) {
      pieces[i] = gather_lines(family, file, from, to);
      return;
    }
    auto own = platform::SharedReadFile::open(path);
    const auto before = static_cast<std::int64_t>(from - 1);
    if (!own || own->seek(before, SEEK_SET) != before) {
      pieces[i].end = LinesEnd::Stopped;
      pieces[i].tally.failed = true;
      return;
    }
    pieces[i] = gather_lines(family, *own, from, to);
  });
  return merge_pieces(family, pieces);
}

// What one reader's read of a file leaves for the other, taken once: the career list's read
// leaves the heatmap its line count, the heatmap's read leaves the list its session. Kept by path
// with the file's size and modification time before that read, so a file written since is read
// again. At most one entry per file; all are dropped when there are more than kMaxLeftOvers.
class LeftOvers {
 public:
  struct Entry {
    std::chrono::system_clock::time_point modified;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> lines;
    std::optional<CareerSession> session;
  };

  std::optional<std::uint32_t> take_lines(const std::string& key, const platform::FileInfo& now) {
    std::lock_guard lock(mu_);
    auto it = matching(key, now);
    if (it == entries_.end() || !it->second.lines) return std::nullopt;
    auto lines = it->second.lines;
    it->second.lines.reset();
    if (!it->second.session) entries_.erase(it);
    return lines;
  }
  std::optional<CareerSession> take_session(const std::string& key, const platform::FileInfo& now) {
    std::lock_guard lock(mu_);
    auto it = matching(key, now);
    if (it == entries_.end() || !it->second.session) return std::nullopt;
    auto session = std::move(it->second.session);
    it->second.session.reset();
    if (!it->second.lines) entries_.erase(it);
    return session;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }
  void leave(const std::string& key, Entry entry) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxLeftOvers) entries_.clear();
    entries_.insert_or_assign(key, std::move(entry));
  }

 private:
  static constexpr std::size_t kMaxLeftOvers = 65'536;
  std::unordered_map<std::string, Entry>::iterator matching(const std::string& key, const platform::FileInfo& now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return it;
    if (it->second.modified != now.modified || it->second.size != now.size) {
      entries_.erase(it);
      return entries_.end();
    }
    return it;
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

LeftOvers& left_overs() {
  static LeftOvers all;
  return all;
}

}  // namespace

std::string file_modified_millis_text(const std::filesystem::path& path) {
  auto info = platform::file_info(path);
  if (!info || info->modified.time_since_epoch().count() < 0) return {};
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(info->modified.time_since_epoch()).count());
}

std::string cwd_from_project_folder(std::string_view name) {
  if (!utf8::is_valid(name) || name.find("--") == std::string_view::npos) return {};
  std::string out;
  std::size_t piece = 0;
  for (;;) {
    std::size_t sep = name.find("--");
    out.append(name.substr(0, sep));
    if (sep == std::string_view::npos) break;
    out += piece == 0 ? ":\\" : "\\";
    ++piece;
    name.remove_prefix(sep + 2);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8::to_valid(platform::path_text(path)); }

namespace {
bool is_tally_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
}  // namespace

void LineTally::scan(const unsigned char* p, const unsigned char* end) {
  // Within a line only its first non-blank byte matters; then skip to the line feed.
  while (p < end) {
    if (!counted_last) {
      while (p < end && *p != '\n' && is_tally_blank(*p)) ++p;
      if (p == end) break;
      if (*p != '\n') {
        counted_last = true;
        ++count;
        if (!has_line_feed) counted_first = true;
      }
    }
    auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) break;
    has_line_feed = true;
    counted_last = false;
    p = lf + 1;
  }
}

void LineTally::scan_line(const unsigned char* p, const unsigned char* lf) {
  if (!counted_last) {
    while (p < lf && is_tally_blank(*p)) ++p;
    if (p < lf) {
      ++count;
      if (!has_line_feed) counted_first = true;
    }
  }
  has_line_feed = true;
  counted_last = false;
}

std::uint32_t merge_line_tallies(const std::vector<LineTally>& tallies) {
  std::uint64_t total = 0;
  bool line_counted = false;  // the line open at the end of the tallies so far is counted
  for (const LineTally& t : tallies) {
    total += t.count;
    if (line_counted && t.counted_first) --total;
    line_counted = t.has_line_feed ? t.counted_last : (line_counted || t.counted_last);
    if (t.failed) break;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

SessionFileRead read_native_session_file(Family family, const SessionFileEntry& entry, std::uint64_t piece_bytes) {
  SessionFileRead out;
  auto file = platform::SharedReadFile::open(entry.path);
  if (!file) return out;

  GatheredFile read = gather_file(family, entry.path, *file, piece_bytes);
  out.nonblank_lines = read.nonblank_lines;
  if (!entry.path.has_filename()) return out;
  SessionFacts& g = read.g;
  if (g.raw_id.empty()) g.raw_id = path_text(entry.path.stem());
  bool claude = family == Family::Claude;
  if (claude && g.cwd.empty()) g.cwd = cwd_from_project_folder(platform::path_text(entry.path.parent_path().filename()));
  CareerSession s;
  s.name = !g.title.empty() ? g.title : std::string(claude ? "Claude Code Session" : "Codex Session");
  s.id = std::string(claude ? "claude_native_" : "codex_native_") + g.raw_id;
  s.tool = std::string(family_text(family));
  s.cwd = std::move(g.cwd);
  s.session_token = g.raw_id;
  s.saved_at = file_modified_millis_text(entry.path);
  s.file_path = path_text(entry.path);
  s.turn_count = g.messages - g.messages / 2;
  out.session = std::move(s);
  return out;
}

std::optional<CareerSession> parse_native_session_file(Family family, const SessionFileEntry& entry,
                                                       std::uint64_t piece_bytes) {
  auto info = platform::file_info(entry.path);
  const std::string key = platform::path_text(entry.path);
  if (info) {
    if (auto kept = left_overs().take_session(key, *info)) return kept;
  }
  SessionFileRead read = read_native_session_file(family, entry, piece_bytes);
  if (info && read.session) left_overs().leave(key, {info->modified, info->size, read.nonblank_lines, std::nullopt});
  return std::move(read.session);
}

void forget_session_file_reads() { left_overs().clear(); }

namespace {
std::atomic<Family> g_listed_family{Family::Claude};
}  // namespace

void note_listed_family(Family family) { g_listed_family.store(family, std::memory_order_relaxed); }

std::uint32_t session_file_line_count(const SessionFileEntry& entry) {
  auto info = platform::file_info(entry.path);
  const std::string key = platform::path_text(entry.path);
  if (info) {
    if (auto kept = left_overs().take_lines(key, *info)) return *kept;
  }
  if (entry.family != g_listed_family.load(std::memory_order_relaxed)) return count_nonblank_lines(entry.path);
  SessionFileRead read = read_native_session_file(entry.family, entry);
  if (info && read.session) left_overs().leave(key, {info->modified, info->size, std::nullopt, std::move(read.session)});
  return read.nonblank_lines;
}

}  // namespace vantreel::services::usage
