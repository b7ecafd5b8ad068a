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

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "services/usage/heatmap.hpp"
#include "utils/parallel.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::usage {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kMarkers[] = {
    "<environment_context>", "<ide_opened_file>", "<ide_closed_file>", "<ide_selection>",
    "<system-reminder>",     "<command-message>", "<command-name>",    "# AGENTS.md",
};
constexpr std::size_t kReadChunk = 256u << 10;
// A file of many pieces costs an open per piece; beyond this they add no speed.
constexpr std::uint64_t kMaxFilePieces = 64;

// How a pass over the lines of a file (or of a piece of it) ended.
enum class LinesEnd { Done, Stopped };  // Stopped: `on_line` said so or a read failed

// Feeds each line (without its line feed and a carriage return before it) to `on_line` until the
// file ends, a read fails, or `on_line` answers false. The bytes read below `count_to` are
// counted into `tally` as they come (every byte of the piece below it, whatever `on_line` does
// with its lines), so reading goes on after `on_line` said stop until they are all counted.
// Lines are views into one read buffer, with at least SIMDJSON_PADDING readable bytes after
// each (the parser reads past the end). Lines
// longer than kMaxSessionLineBytes (counting a carriage return before the line feed) are passed
// over whole: `on_line` never sees them. A read error ends the file; the line it cut is not used.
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
  thread_local std::vector<char> buf;
  buf.resize(cap + simdjson::SIMDJSON_PADDING);
  struct GiveBack {
    ~GiveBack() {
      if (buf.size() > kReadChunk + simdjson::SIMDJSON_PADDING) {
        buf.resize(kReadChunk + simdjson::SIMDJSON_PADDING);
        buf.shrink_to_fit();
      }
    }
  } give_back;
  std::uint64_t base = from == 0 ? 0 : from - 1;  // the file offset of buf[0]
  std::size_t begin = 0, scanned = 0, end = 0;     // [begin, end) unused data; no line feed in [begin, scanned)
  // Passing over the rest of a line: one that is too long, or the one before the piece.
  bool oversized = from > 0;
  auto drop_all = [&] {
    base += end;
    begin = scanned = end = 0;
  };
  bool delivering = true;  // false once `on_line` said stop
  auto deliver = [&](std::size_t lf) {
    if (!delivering) return;
    std::string_view line(buf.data() + begin, lf - begin);
    if (line.size() > kMaxSessionLineBytes) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    delivering = on_line(line);
  };
  // The part of the bytes just read at buf[at, at + n) that is the piece's below `count_to`.
  auto count = [&](std::size_t at, std::size_t n) {
    const std::uint64_t off = base + at;
    const std::uint64_t lo = std::max(off, from), hi = std::min(off + n, count_to);
    if (lo >= hi) return;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data() + at + (lo - off));
    tally.scan(p, p + (hi - lo));
  };
  auto counted_all = [&] { return base + end >= count_to; };
  for (;;) {
    // Make room: move the unused part to the front, or grow for a line longer than the buffer.
    if (begin > 0 && cap - end < kReadChunk / 2) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      base += begin;
      end -= begin;
      scanned -= begin;
      begin = 0;
    }
    if (end == cap) {
      if (cap > kMaxSessionLineBytes) {
        oversized = true;
        drop_all();
      } else {
        cap = std::min<std::size_t>(cap * 2, kMaxSessionLineBytes + 1);
        buf.resize(cap + simdjson::SIMDJSON_PADDING);
      }
    }
    long n = file.read(buf.data() + end, cap - end);
    if (n < 0) {
      tally.failed = true;
      return LinesEnd::Stopped;
    }
    if (n == 0) break;
    count(end, static_cast<std::size_t>(n));
    end += static_cast<std::size_t>(n);
    if (!delivering) {
      if (counted_all()) return LinesEnd::Stopped;
      drop_all();
      continue;
    }
    while (scanned < end) {
      if (!oversized && base + begin >= to) return LinesEnd::Done;
      auto* lf = static_cast<const char*>(std::memchr(buf.data() + scanned, '\n', end - scanned));
      if (!lf) {
        scanned = end;
        break;
      }
      std::size_t at = static_cast<std::size_t>(lf - buf.data());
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
  if (delivering && !oversized && end > begin && base + begin < to) deliver(end);
  return delivering ? LinesEnd::Done : LinesEnd::Stopped;
}

// Read-only views of one parsed line, over simdjson's tape (the fast path) or over an nlohmann
// value (lines simdjson refuses but a general JSON reader takes, such as integers beyond 64
// bits). The line rules below are written once against either. A key given twice counts with
// its last value, as a general JSON reader keeps it.
class SimdView {
 public:
  explicit SimdView(simdjson::dom::element e) : e_(e) {}
  std::optional<SimdView> member(std::string_view key) const {
    simdjson::dom::object obj;
    if (e_.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
    std::optional<SimdView> found;
    for (auto field : obj) {
      if (field.key == key) found.emplace(field.value);
    }
    return found;
  }
  std::optional<std::string_view> string() const {
    std::string_view v;
    if (e_.get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
  }
  bool is_object() const { return e_.is_object(); }
  template <class F>
  void each(F&& f) const {
    simdjson::dom::array arr;
    if (e_.get_array().get(arr) != simdjson::SUCCESS) return;
    for (auto el : arr) {
      if (!f(SimdView(el))) return;
    }
  }
  bool is_array() const { return e_.is_array(); }

 private:
  simdjson::dom::element e_;
};

class JsonView {
 public:
  explicit JsonView(const Json& j) : j_(&j) {}
  std::optional<JsonView> member(std::string_view key) const {
    if (!j_->is_object()) return std::nullopt;
    auto it = j_->find(key);
    if (it == j_->end()) return std::nullopt;
    return JsonView(*it);
  }
  std::optional<std::string_view> string() const {
    if (!j_->is_string()) return std::nullopt;
    return std::string_view(j_->get_ref<const std::string&>());
  }
  bool is_object() const { return j_->is_object(); }
  bool is_array() const { return j_->is_array(); }
  template <class F>
  void each(F&& f) const {
    if (!j_->is_array()) return;
    for (const Json& el : *j_) {
      if (!f(JsonView(el))) return;
    }
  }

 private:
  const Json* j_;
};

template <class V>
std::optional<std::string_view> string_member(const V& obj, std::string_view key) {
  auto v = obj.member(key);
  return v ? v->string() : std::nullopt;
}

template <class V>
bool is_text_item(const V& item) {
  auto type = string_member(item, "type");
  return type && (*type == "input_text" || *type == "text");
}

// What one parse gathers.
struct Gathered {
  std::string raw_id;
  std::string cwd;
  std::string title;
  std::uint32_t messages = 0;
};

void set_title(Gathered& g, std::string_view text) {
  if (g.title.empty()) g.title = make_session_title(text);
}

// The first text item of a content array that is not injected context gives the title.
template <class V>
void title_from_items(Gathered& g, const V& content) {
  content.each([&](const V& item) {
    if (!is_text_item(item)) return true;
    auto text = string_member(item, "text");
    if (!text || is_injected_context_text(*text)) return true;
    set_title(g, *text);
    return false;
  });
}

// Counts a user or assistant message; a user message may give the title.
template <class V>
void take_message(Gathered& g, const V& message, bool plain_string_content) {
  auto role = string_member(message, "role");
  if (!role) return;
  if (*role == "assistant") {
    ++g.messages;
    return;
  }
  if (*role != "user") return;
  ++g.messages;
  if (!g.title.empty()) return;
  auto content = message.member("content");
  if (!content) return;
  if (auto text = content->string()) {
    if (plain_string_content && !is_injected_context_text(*text)) set_title(g, *text);
    return;
  }
  title_from_items(g, *content);
}

template <class V>
void take_codex_line(Gathered& g, const V& line) {
  auto type = string_member(line, "type");
  auto payload = line.member("payload");
  if (!type || !payload) return;
  if (*type == "session_meta") {
    if (auto id = string_member(*payload, "id"); id && !id->empty()) g.raw_id = *id;
    if (auto cwd = string_member(*payload, "cwd"); cwd && !cwd->empty()) g.cwd = *cwd;
    return;
  }
  auto payload_type = string_member(*payload, "type");
  bool message = (*type == "response_item" && payload_type && *payload_type == "message") || *type == "user_message";
  if (message) take_message(g, *payload, /*plain_string_content=*/false);
}

template <class V>
void take_claude_line(Gathered& g, const V& line) {
  if (auto id = string_member(line, "sessionId"); id && !id->empty()) g.raw_id = *id;
  if (auto cwd = string_member(line, "cwd"); cwd && !cwd->empty() && g.cwd.empty()) g.cwd = *cwd;
  auto message = line.member("message");
  if (!message || !message->is_object()) {
    message = line.member("payload");
    auto type = message ? string_member(*message, "type") : std::nullopt;
    if (!type || *type != "message") return;
  }
  take_message(g, *message, /*plain_string_content=*/true);
}

template <class V>
void take_line(Family family, Gathered& g, const V& line) {
  if (family == Family::Codex) {
    take_codex_line(g, line);
  } else {
    take_claude_line(g, line);
  }
}

bool holds(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

// Whether a line can change what is gathered, judged from its bytes before it is parsed. A key
// or value the rules above look at is written in the line as itself between quotes, unless it is
// spelt with \u escapes (every other escape stands for a character that is not a letter), so a
// line that holds none of those texts and no "\u" cannot count and is passed over unparsed.
bool line_may_count(Family family, const Gathered& g, std::string_view line) {
  bool named = holds(line, "\"role\"");
  if (!named && family == Family::Codex) named = holds(line, "\"session_meta\"");
  if (!named && family == Family::Claude) {
    named = holds(line, "\"sessionId\"") || (g.cwd.empty() && holds(line, "\"cwd\""));
  }
  return named || holds(line, "\\u");
}

// What one piece of a file gathered, whether the file's reading stopped inside it, and the
// piece's count of non-blank lines.
struct Piece {
  Gathered g;
  LinesEnd end = LinesEnd::Done;
  LineTally tally;
};

// Parses the lines of [from, to) of an open file positioned at the piece's start.
Piece gather_lines(Family family, platform::SharedReadFile& file, std::uint64_t from, std::uint64_t to) {
  Piece piece;
  Gathered& g = piece.g;
  simdjson::dom::parser parser;
  piece.end = for_each_line(file, from, to, std::min(to, kSessionFileByteCap), piece.tally, [&](std::string_view line) {
    if (!simdjson::validate_utf8(line.data(), line.size())) return false;
    if (!line_may_count(family, g, line)) return true;
    simdjson::dom::element doc;
    if (parser.parse(line.data(), line.size(), /*realloc_if_needed=*/false).get(doc) == simdjson::SUCCESS) {
      take_line(family, g, SimdView(doc));
      return true;
    }
    // Rare: an empty or cut line, or one simdjson refuses that a general reader takes.
    Json fallback = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!fallback.is_discarded()) take_line(family, g, JsonView(fallback));
    return true;
  });
  return piece;
}

struct GatheredFile {
  Gathered g;
  std::uint32_t nonblank_lines = 0;
};

// The pieces in file order as one pass would have gathered them: the session id and (Codex) the
// folder are the last given, the title and (Claude) the folder the first; messages add up. A piece
// where reading stopped ends the file there. The line counts join as one count from the start.
GatheredFile merge_pieces(Family family, std::vector<Piece>& pieces) {
  GatheredFile file;
  Gathered& all = file.g;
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

std::string make_session_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == kTitleChars) cut = out.size();
      ++chars;
    }
    out.push_back(c == '\n' ? ' ' : static_cast<char>(c));
  }
  if (cut != std::string::npos) {
    out.resize(cut);
    out += "...";
  }
  return out;
}

bool is_injected_context_text(std::string_view text) {
  std::string_view t = utf8::trim(text);
  for (std::string_view m : kMarkers) {
    if (t.starts_with(m)) return true;
  }
  return false;
}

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

void LineTally::scan(const unsigned char* p, const unsigned char* end) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  // Within a line only its first non-blank byte matters; then skip to the line feed.
  while (p < end) {
    if (!counted_last) {
      while (p < end && *p != '\n' && blank(*p)) ++p;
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
  Gathered& g = read.g;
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
