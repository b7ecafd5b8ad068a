#include "services/codex_proxy/chunk_reader.hpp"

#include "utils/hex.hpp"
#include "utils/utf8.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vantreel::services::codex_proxy {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes that end a plain run of string text: a quote, a backslash, a control or beyond ASCII.
constexpr auto kStringStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 256; ++c) stop[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stop;
}();

bool ends_run(char c) { return kStringStop[static_cast<unsigned char>(c)]; }

// The high bit of each byte of the word that is a quote, a backslash, a control or beyond ASCII.
std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w) & kHighs;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    else if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= need) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k <= need; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return need + 1;
}

}  // namespace

// One pass over the payload. Values the converter needs are built as JSON; the others are only
// checked.
struct ChunkReader::Cursor {
  const char* p;
  const char* end;
  std::string& key;  // a key that needed decoding
  std::string& scratch;
  std::string& reasoning_content_;
  std::string& reasoning_;
  std::string& thinking_;
  const bool keep_surrogates_in_texts;
  bool keep_surrogates = false;  // while a text field is read (see ChunkReader)
  std::size_t kept_surrogates = 0;  // lone surrogates kept in their three-byte form
  std::string_view k{};          // the member key just read: in the payload, or in `key`
  // The last text member of the first choice's delta, when it was read as a string and nothing
  // after it touched the delta's texts (see ChunkReader::Shape): where its text lies.
  int hole = kNoHole;
  const char* hole_begin = nullptr;  // after the opening quote
  const char* hole_end = nullptr;    // after the closing quote
  std::size_t hole_call = 0;         // the tool call, for arguments
  bool shape_blocked = false;        // a delta was built in full: its texts are not the reader's own

  // The scanning loops below step a local pointer and store `p` once: a byte read through `p`
  // may alias the cursor itself, so stepping `p` in place stores it on every byte.
  void ws() {
    const char* q = p;
    while (q < end && is_ws(*q)) ++q;
    p = q;
  }
  bool take(char c) {
    ws();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }

  // A string after its opening quote; decoded into `out` when given.
  bool string(std::string* out) {
    if (out) out->clear();
    while (true) {
      const char* run = p;
      const char* q = p;
      // Eight bytes at a time while none is a quote, a backslash, a control or a non-ASCII byte.
      while (end - q >= 8) {
        std::uint64_t w;
        std::memcpy(&w, q, 8);
        if (special_bytes(w) != 0) break;
        q += 8;
      }
      while (q < end && !ends_run(*q)) ++q;
      p = q;
      if (out) out->append(run, static_cast<std::size_t>(p - run));
      if (p >= end) return false;
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
        if (n == 0) return false;
        if (out) out->append(p, n);
        p += n;
        continue;
      }
      // An escape.
      if (++p >= end) return false;
      char e = *p++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            std::uint32_t low = 0;
            if (cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u' && peek_hex4(p + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
              p += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              if (out) lone_surrogate(*out, cp);
              continue;
            }
          }
          if (out) utf8::append(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) out->push_back(plain);
    }
  }

  // A member key after its opening quote, into `k`: a view of the payload when it holds no
  // escape and no byte beyond ASCII (every key a chat chunk has), else decoded into `key`.
  bool read_key() {
    const char* start = p;
    const char* q = start;
    // Eight bytes at a time while none is a quote, a backslash, a control or a non-ASCII byte.
    while (end - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (special_bytes(w) != 0) break;
      q += 8;
    }
    while (q < end && !ends_run(*q)) ++q;
    if (q < end && *q == '"') {
      k = std::string_view(start, static_cast<std::size_t>(q - start));
      p = q + 1;
      return true;
    }
    if (!string(&key)) return false;
    k = key;
    return true;
  }

  // A surrogate escape without its other half: U+FFFD, or in a text field its three-byte form,
  // which the stream converter joins with the other half from the next delta.
  void lone_surrogate(std::string& out, std::uint32_t unit) {
    if (!keep_surrogates) {
      utf8::append(out, 0xFFFD);
      return;
    }
    ++kept_surrogates;
    out.push_back(static_cast<char>(0xED));
    out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
  }

  static bool peek_hex4(const char* at, std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hex::digit_value(at[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool hex4(std::uint32_t& cp) {
    if (end - p < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hex::digit_value(p[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    p += 4;
    return true;
  }

  // A number; built into `out` when given, with the same integer and float rules as the full
  // parser (integers that fit 64 bits stay integers, others become doubles).
  bool number(Json* out) {
    const char* start = p;
    bool negative = false;
    if (p < end && *p == '-') {
      negative = true;
      ++p;
    }
    if (p >= end) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    } else {
      return false;
    }
    bool is_float = false;
    if (p < end && *p == '.') {
      is_float = true;
      ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      is_float = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (!out && !is_float && p - start < 19) return true;  // a plain integer that fits
    scratch.assign(start, static_cast<std::size_t>(p - start));
    if (!is_float) {
      errno = 0;
      char* stop = nullptr;
      if (negative) {
        long long v = std::strtoll(scratch.c_str(), &stop, 10);
        if (errno == 0) {
          if (out) *out = static_cast<std::int64_t>(v);
          return true;
        }
      } else {
        unsigned long long v = std::strtoull(scratch.c_str(), &stop, 10);
        if (errno == 0) {
          if (out) *out = static_cast<std::uint64_t>(v);
          return true;
        }
      }
    }
    // Like the full parser, a number too large for a double is refused.
    double d = std::strtod(scratch.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    if (out) *out = d;
    return true;
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != word[i]) return false;
    }
    p += n;
    return true;
  }

  // Any value; built into `out` when given, only checked otherwise.
  bool value(Json* out, int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    if (p >= end) return false;
    switch (*p) {
      case '{': {
        ++p;
        if (out) *out = Json::object();
        if (take('}')) return true;
        std::string local_key;
        while (true) {
          if (!take('"')) return false;
          if (!string(out ? &local_key : nullptr)) return false;
          if (!take(':')) return false;
          if (!value(out ? &(*out)[local_key] : nullptr, depth + 1)) return false;
          if (take(',')) continue;
          return take('}');
        }
      }
      case '[': {
        ++p;
        if (out) *out = Json::array();
        if (take(']')) return true;
        while (true) {
          if (out) {
            out->push_back(nullptr);
            if (!value(&out->back(), depth + 1)) return false;
          } else if (!value(nullptr, depth + 1)) {
            return false;
          }
          if (take(',')) continue;
          return take(']');
        }
      }
      case '"': {
        ++p;
        if (!out) return string(nullptr);
        std::string s;
        if (!string(&s)) return false;
        *out = std::move(s);
        return true;
      }
      case 't':
        if (!literal("true", 4)) return false;
        if (out) *out = true;
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        if (out) *out = false;
        return true;
      case 'n':
        if (!literal("null", 4)) return false;
        if (out) *out = nullptr;
        return true;
      default:
        return number(out);
    }
  }

  // A string value kept as text, or a value of another kind checked and dropped.
  bool optional_string(std::optional<std::string>& out, std::string& spare, int depth) {
    ws();
    if (p < end && *p == '"') {
      ++p;
      // The text is read into the storage the last chunk's text left behind.
      if (!out) out.emplace(std::move(spare));
      return string(&*out);
    }
    if (out) {
      spare = std::move(*out);
      out.reset();
    }
    return value(nullptr, depth);
  }

  // A string, or a value of another kind checked and dropped: true in `is_string` for strings.
  bool string_or_skip(std::string& out, bool& is_string, int depth, bool text_field = false) {
    ws();
    if (p < end && *p == '"') {
      ++p;
      is_string = true;
      keep_surrogates = text_field && keep_surrogates_in_texts;
      const bool ok = string(&out);
      keep_surrogates = false;
      return ok;
    }
    is_string = false;
    return value(nullptr, depth);
  }

  // A text member of the first choice's delta: a string becomes the hole, anything else leaves
  // none.
  bool text_member(std::string& out, bool& is_string, int depth, int slot, std::size_t call = 0) {
    ws();
    const char* at = p;
    if (!string_or_skip(out, is_string, depth, true)) return false;
    if (is_string) {
      hole = slot;
      hole_begin = at + 1;
      hole_end = p;
      hole_call = call;
    } else {
      hole = kNoHole;
    }
    return true;
  }

  // An object read member by member: `on_member` is called with the member's key in `k` and
  // the cursor before its value, and reads that value. A value of another kind is checked and
  // dropped.
  template <class OnMember>
  bool members(int depth, OnMember&& on_member) {
    ws();
    if (p >= end || *p != '{') return value(nullptr, depth);
    ++p;
    if (take('}')) return true;
    while (true) {
      if (!take('"') || !read_key() || !take(':')) return false;
      if (!on_member()) return false;
      if (take(',')) continue;
      return take('}');
    }
  }

  // The "function" object of a tool-call element.
  bool tool_function(ToolCallDelta& call, std::size_t at, int depth) {
    call.has_name = false;
    call.has_arguments = false;
    if (hole == kHoleArguments && hole_call == at) hole = kNoHole;
    return members(depth, [&] {
      if (k == "name") return string_or_skip(call.name, call.has_name, depth + 1);
      if (k == "arguments") return text_member(call.arguments, call.has_arguments, depth + 1, kHoleArguments, at);
      return value(nullptr, depth + 1);
    });
  }

  bool tool_call(ToolCallDelta& call, std::size_t at, int depth) {
    return members(depth, [&] {
      bool ok;
      if (k == "index") {
        ws();
        if (p < end && (*p == '-' || (*p >= '0' && *p <= '9'))) {
          Json number_value;
          ok = number(&number_value);
          call.index = 0;
          call.has_index = false;
          if (number_value.is_number_unsigned()) {
            auto u = number_value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              call.index = static_cast<std::int64_t>(u);
              call.has_index = true;
            }
          } else if (number_value.is_number_integer()) {
            call.index = number_value.get<std::int64_t>();
            call.has_index = true;
          }
        } else {
          call.index = 0;
          call.has_index = false;
          ok = value(nullptr, depth + 1);
        }
      } else if (k == "id") {
        ok = string_or_skip(call.id, call.has_id, depth + 1);
      } else if (k == "function") {
        ok = tool_function(call, at, depth + 1);
      } else {
        ok = value(nullptr, depth + 1);
      }
      return ok;
    });
  }

  // The delta without building it, for the shapes chat chunks have; false in `simple` (and the
  // cursor where it was) when it holds a value only a full build can read.
  bool delta(DeltaFields& d, bool& simple, int depth) {
    simple = true;
    d.clear();
    hole = kNoHole;
    ws();
    if (p >= end || *p != '{') {
      d.is_object = false;
      return value(nullptr, depth);
    }
    d.is_object = true;
    ++p;
    if (take('}')) return true;
    std::string* reasoning_parts[3] = {&reasoning_content_, &reasoning_, &thinking_};
    reasoning_content_.clear();
    reasoning_.clear();
    thinking_.clear();
    while (true) {
      if (!take('"') || !read_key() || !take(':')) return false;
      ws();
      if (p >= end) return false;
      const char next = *p;
      int reasoning_slot = k == "reasoning_content" ? 0 : k == "reasoning" ? 1 : k == "thinking" ? 2 : -1;
      bool ok = true;
      if (reasoning_slot >= 0) {
        if (next == '[' || next == '{') {
          simple = false;
          return true;
        }
        bool is_string;
        ok = text_member(*reasoning_parts[reasoning_slot], is_string, depth + 1, kHoleReasoning);
        if (!is_string) reasoning_parts[reasoning_slot]->clear();
      } else if (k == "content") {
        if (next == '[') {
          simple = false;
          return true;
        }
        ok = text_member(d.content, d.has_content, depth + 1, kHoleContent);
      } else if (k == "refusal") {
        ok = text_member(d.refusal, d.has_refusal, depth + 1, kHoleRefusal);
      } else if (k == "annotations" || k == "reasoning_details") {
        simple = false;
        return true;
      } else if (k == "tool_calls") {
        d.tool_call_count = 0;
        d.has_tool_calls = next == '[';
        if (hole == kHoleArguments) hole = kNoHole;
        if (!d.has_tool_calls) {
          ok = value(nullptr, depth + 1);
        } else {
          ++p;
          if (!take(']')) {
            while (true) {
              const std::size_t at = d.tool_call_count;
              ToolCallDelta& call = d.add_tool_call();
              if (!tool_call(call, at, depth + 2)) return false;
              if (take(',')) continue;
              if (!take(']')) return false;
              break;
            }
          }
        }
      } else {
        ok = value(nullptr, depth + 1);
      }
      if (!ok) return false;
      if (take(',')) continue;
      if (!take('}')) return false;
      // The first text is handed over, not copied (the storages trade places from chunk to chunk).
      if (reasoning_content_.empty() && reasoning_.empty() && thinking_.empty()) return true;
      for (auto* r : reasoning_parts) {
        if (d.reasoning.empty()) d.reasoning.swap(*r);
        else d.reasoning += *r;
      }
      return true;
    }
  }

  bool choice(ChunkFields& f, int depth) {
    return members(depth, [&] {
      if (k == "delta") {
        f.delta_seen = true;
        ws();
        const char* start = p;
        const std::size_t kept_before = kept_surrogates;
        bool simple;
        if (!delta(f.delta, simple, depth + 1)) return false;
        if (!simple) {
          // Built in full, the delta's texts hold no lone surrogate (each is read as U+FFFD).
          shape_blocked = true;
          kept_surrogates = kept_before;
          p = start;
          Json built;
          if (!value(&built, depth + 1)) return false;
          delta_fields_from_json(built, f.delta);
        }
        return true;
      }
      if (k == "finish_reason") return optional_string(f.finish_reason, f.spare_finish_reason, depth + 1);
      return value(nullptr, depth + 1);
    });
  }

  bool choices(ChunkFields& f, int depth) {
    f.has_choice = false;
    hole = kNoHole;
    if (f.finish_reason) {
      f.spare_finish_reason = std::move(*f.finish_reason);
      f.finish_reason.reset();
    }
    // The delta is empty unless an earlier "choices" member filled it (the last one wins).
    if (f.delta_seen) f.delta.clear();
    f.delta_seen = false;
    ws();
    if (p >= end || *p != '[') return value(nullptr, depth);
    ++p;
    if (take(']')) return true;
    f.has_choice = true;
    if (!choice(f, depth + 1)) return false;
    while (take(',')) {
      if (!value(nullptr, depth + 1)) return false;
    }
    return take(']');
  }

  // The chunk object; with `resumed`, the cursor is just after a comma between its members (the
  // point a known prefix was read up to). While `recording`, the cursor notes in `cut` the end of
  // the members before the first one whose value it builds ("choices", "usage", "error"): what
  // precedes it can be replayed for the next chunk that repeats those bytes.
  bool chunk(ChunkFields& f, bool resumed) {
    if (!resumed) {
      ws();
      if (p >= end || *p != '{') return value(nullptr, 0);
      ++p;
      if (take('}')) return true;
    }
    while (true) {
      if (!take('"') || !read_key() || !take(':')) return false;
      const bool taken = takes_member(k);
      if (!chunk_member(f)) return false;
      if (taken && !recording) {
        // What follows the last member read repeats the last chunk's bytes: members only checked
        // and the object's end, read already.
        if (!known_tail.empty() && static_cast<std::size_t>(end - p) == known_tail.size() &&
            std::memcmp(p, known_tail.data(), known_tail.size()) == 0) {
          p = end;
          tail_repeated = true;
          return true;
        }
        tail = p;
      }
      if (take(',')) {
        if (recording) cut = p;
        continue;
      }
      return take('}');
    }
  }

  // The members whose values go into the fields; every other one is only checked.
  static bool takes_member(std::string_view key) {
    return key == "choices" || key == "usage" || key == "error" || key == "system_fingerprint" ||
           key == "service_tier";
  }

  bool chunk_member(ChunkFields& f) {
    if (k == "choices") {
      recording = false;
      return choices(f, 1);
    }
    if (k == "usage") {
      recording = false;
      f.usage_seen = true;
      return value(&f.usage, 1);
    }
    if (k == "error") {
      recording = false;
      return value(&f.error, 1);
    }
    if (k == "system_fingerprint") {
      note_text_member(fingerprint_seen);
      return optional_string(f.system_fingerprint, f.spare_fingerprint, 1);
    }
    if (k == "service_tier") {
      note_text_member(tier_seen);
      return optional_string(f.service_tier, f.spare_tier, 1);
    }
    return value(nullptr, 1);
  }

  // Where a text member was met: before the cut, after it, or both (then no prefix is kept, as
  // the value the prefix left is not the one the chunk ends with).
  static constexpr unsigned kBefore = 1, kAfter = 2;
  void note_text_member(unsigned& seen) const { seen |= recording ? kBefore : kAfter; }

  bool recording = false;
  const char* cut = nullptr;
  // The text after the last chunk's last member read (see `read`), where this one's starts, and
  // whether it was the same.
  std::string_view known_tail{};
  const char* tail = nullptr;
  bool tail_repeated = false;
  unsigned fingerprint_seen = 0;
  unsigned tier_seen = 0;
};

// Chunks of one answer repeat their opening members ("id", "object", "created", "model",
// "system_fingerprint", …) byte for byte. The reader keeps the bytes of the last chunk's members
// up to the first one it builds; a chunk that starts with the same bytes has them read already:
// reading a given text always leaves the same fields and the cursor in the same place (inside the
// object, after a comma), so the reader replays the fields and goes on from there. Providers that
// send those members last repeat the chunk's end instead: the text after the last member the
// reader takes holds only members it checks and drops, so a chunk that ends with the same text
// after that member has nothing more to read.
bool ChunkReader::read(std::string_view payload, ChunkFields& out) {
  out.clear();
  // A byte-order mark before the value is tolerated, as by the full parser.
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") payload.remove_prefix(3);
  if (read_shaped(payload, out)) return true;
  Cursor cursor{payload.data(), payload.data() + payload.size(), key_, scratch_, reasoning_content_, reasoning_,
                thinking_, keep_lone_surrogates_};
  const bool resumed = !prefix_.empty() && payload.size() > prefix_.size() &&
                       std::memcmp(payload.data(), prefix_.data(), prefix_.size()) == 0;
  // A resumed read goes on recording: a chunk whose opening is longer than the kept one's (a
  // member the first chunk lacked) extends it.
  cursor.recording = true;
  if (resumed) {
    replay_prefix(out);
    cursor.p += prefix_.size();
    cursor.fingerprint_seen = prefix_fingerprint_.seen ? Cursor::kBefore : 0;
    cursor.tier_seen = prefix_tier_.seen ? Cursor::kBefore : 0;
  }
  cursor.known_tail = suffix_;
  if (!cursor.chunk(out, resumed)) return false;
  cursor.ws();
  // Like the full parser, a NUL byte after the value ends the input.
  if (cursor.p != cursor.end && *cursor.p != '\0') return false;
  out.delta.lone_surrogates = cursor.kept_surrogates != 0;
  learn_shape(payload, cursor, out);
  if (!cursor.tail_repeated) {
    if (cursor.tail != nullptr) suffix_.assign(cursor.tail, static_cast<std::size_t>(cursor.end - cursor.tail));
    else suffix_.clear();
  }
  if (!resumed || cursor.cut != nullptr) keep_prefix(payload, cursor.cut, cursor.fingerprint_seen, cursor.tier_seen, out);
  return true;
}

void ChunkReader::keep_prefix(std::string_view payload, const char* cut, unsigned fingerprint_seen,
                              unsigned tier_seen, const ChunkFields& fields) {
  constexpr unsigned kBoth = Cursor::kBefore | Cursor::kAfter;
  if (cut == nullptr || fingerprint_seen == kBoth || tier_seen == kBoth) {
    prefix_.clear();
    return;
  }
  prefix_.assign(payload.data(), static_cast<std::size_t>(cut - payload.data()));
  // A member met only after the cut is not the prefix's: the prefix leaves it absent.
  auto keep = [](const std::optional<std::string>& value, unsigned seen, PrefixText& kept) {
    kept.seen = (seen & Cursor::kBefore) != 0;
    kept.present = kept.seen && value.has_value();
    if (kept.present) kept.text.assign(*value);
  };
  keep(fields.system_fingerprint, fingerprint_seen, prefix_fingerprint_);
  keep(fields.service_tier, tier_seen, prefix_tier_);
}

void ChunkReader::replay_prefix(ChunkFields& out) const {
  auto replay = [](const PrefixText& kept, std::optional<std::string>& value, std::string& spare) {
    if (!kept.present) return;
    value.emplace(std::move(spare));
    value->assign(kept.text);
  };
  replay(prefix_fingerprint_, out.system_fingerprint, out.spare_fingerprint);
  replay(prefix_tier_, out.service_tier, out.spare_tier);
}

}  // namespace vantreel::services::codex_proxy

namespace vantreel::services::codex_proxy {

void ChunkReader::KeptText::keep(const std::optional<std::string>& value) {
  present = value.has_value();
  if (present) text.assign(*value);
}

void ChunkReader::KeptText::replay(std::optional<std::string>& value, std::string& spare) const {
  if (!present) return;
  value.emplace(std::move(spare));
  value->assign(text);
}

// A chunk that is the shape's bytes with another string in the hole reads as the shape's chunk
// with that string: the reader's path through a text depends on its bytes alone, and the bytes
// around the hole are the same. The string is read between the two known parts: it must end
// exactly where the known end begins. Anything else is read in full.
bool ChunkReader::read_shaped(std::string_view payload, ChunkFields& out) {
  const Shape& s = shape_;
  if (s.hole == kNoHole || payload.size() <= s.before.size() + s.after.size()) return false;
  const char* end = payload.data() + payload.size() - s.after.size();
  if (std::memcmp(payload.data(), s.before.data(), s.before.size()) != 0 ||
      std::memcmp(end, s.after.data(), s.after.size()) != 0) {
    return false;
  }
  DeltaFields& d = out.delta;
  std::string* text = nullptr;
  switch (s.hole) {
    case kHoleContent: text = &d.content; break;
    case kHoleRefusal: text = &d.refusal; break;
    case kHoleReasoning: text = &d.reasoning; break;
    default: text = &d.add_tool_call().arguments; break;
  }
  Cursor cursor{payload.data() + s.before.size(), end, key_, scratch_, reasoning_content_, reasoning_, thinking_,
                keep_lone_surrogates_};
  cursor.keep_surrogates = keep_lone_surrogates_;
  if (!cursor.string(text) || cursor.p != end) {
    out.clear();
    return false;
  }
  out.usage_seen = s.usage_seen;
  s.fingerprint.replay(out.system_fingerprint, out.spare_fingerprint);
  s.tier.replay(out.service_tier, out.spare_tier);
  s.finish_reason.replay(out.finish_reason, out.spare_finish_reason);
  out.has_choice = true;
  out.delta_seen = true;
  d.is_object = true;
  if (s.hole == kHoleContent) {
    d.has_content = true;
  } else if (s.has_content) {
    d.has_content = true;
    d.content.assign(s.content);
  }
  if (s.hole == kHoleRefusal) {
    d.has_refusal = true;
  } else if (s.has_refusal) {
    d.has_refusal = true;
    d.refusal.assign(s.refusal);
  }
  if (s.hole != kHoleReasoning && !s.reasoning.empty()) d.reasoning.assign(s.reasoning);
  d.has_tool_calls = s.has_tool_calls;
  if (s.hole == kHoleArguments) {
    ToolCallDelta& call = d.tool_calls[0];
    call.index = s.call.index;
    call.has_index = s.call.has_index;
    call.has_id = s.call.has_id;
    if (call.has_id) call.id.assign(s.call.id);
    call.has_name = s.call.has_name;
    if (call.has_name) call.name.assign(s.call.name);
    call.has_arguments = true;
  }
  d.lone_surrogates = s.lone_surrogates || cursor.kept_surrogates != 0;
  return true;
}

// Kept as the next chunks' shape: a chunk whose hole is the last text member of its first choice's
// delta, read by the reader's own path (not a delta built in full), with no value besides the texts
// that would cost more to replay than to read (a usage or error, annotations, several tool calls).
void ChunkReader::learn_shape(std::string_view payload, const Cursor& c, const ChunkFields& f) {
  if (c.hole == kNoHole || c.shape_blocked || !f.has_choice || !f.delta_seen || !f.delta.is_object) return;
  if ((f.usage_seen && !f.usage.is_null()) || !f.error.is_null()) return;
  const DeltaFields& d = f.delta;
  if (d.has_annotations) return;
  if (c.hole == kHoleArguments ? d.tool_call_count != 1 || c.hole_call != 0 : d.tool_call_count != 0) return;
  // The hole read again on its own: the field must hold exactly its text (reasoning texts of
  // several members are joined, so another one may have added to it).
  Cursor hole{c.hole_begin, c.hole_end, key_, scratch_, reasoning_content_, reasoning_, thinking_, keep_lone_surrogates_};
  hole.keep_surrogates = keep_lone_surrogates_;
  if (!hole.string(&hole_text_) || hole.p != c.hole_end) return;
  bool held = false;
  switch (c.hole) {
    case kHoleContent: held = d.has_content && d.content == hole_text_; break;
    case kHoleRefusal: held = d.has_refusal && d.refusal == hole_text_; break;
    case kHoleReasoning: held = !hole_text_.empty() && d.reasoning == hole_text_; break;
    default: held = d.tool_calls[0].has_arguments && d.tool_calls[0].arguments == hole_text_; break;
  }
  if (!held) return;
  Shape& s = shape_;
  s.hole = c.hole;
  s.before.assign(payload.data(), static_cast<std::size_t>(c.hole_begin - payload.data()));
  s.after.assign(c.hole_end, static_cast<std::size_t>(payload.data() + payload.size() - c.hole_end));
  s.usage_seen = f.usage_seen;
  s.fingerprint.keep(f.system_fingerprint);
  s.tier.keep(f.service_tier);
  s.finish_reason.keep(f.finish_reason);
  s.has_content = d.has_content;
  if (d.has_content && c.hole != kHoleContent) s.content.assign(d.content);
  s.has_refusal = d.has_refusal;
  if (d.has_refusal && c.hole != kHoleRefusal) s.refusal.assign(d.refusal);
  if (c.hole != kHoleReasoning) s.reasoning.assign(d.reasoning);
  s.has_tool_calls = d.has_tool_calls;
  if (c.hole == kHoleArguments) {
    const ToolCallDelta& call = d.tool_calls[0];
    s.call.index = call.index;
    s.call.has_index = call.has_index;
    s.call.has_id = call.has_id;
    s.call.id.assign(call.has_id ? call.id : std::string());
    s.call.has_name = call.has_name;
    s.call.name.assign(call.has_name ? call.name : std::string());
  }
  s.lone_surrogates = c.kept_surrogates > hole.kept_surrogates;
}

}  // namespace vantreel::services::codex_proxy
