#pragma once
// JSON string literals. Inline: the stream converter writes every string of every event through
// `append_quoted`, eight bytes at a time where nothing needs escaping.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantreel::json_string {

namespace detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of the word that is a quote, a backslash or a control character.
inline std::uint64_t needs_escape(std::uint64_t w) {
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w)) & kHighs;
}

}  // namespace detail

// Appends `text` in double quotes with quotes, backslashes and control characters escaped (the
// short forms where JSON has them, else \u00xx in lower case). Other bytes, UTF-8 or not, are
// copied as they are: callers that may hold invalid UTF-8 repair it first.
inline void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* begin = text.data();
  const char* end = begin + text.size();
  out.push_back('"');
  const char* run = begin;
  const char* p = begin;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (detail::needs_escape(w) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    run = ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
}

// The deepest nesting of arrays and objects the program takes from outside (a model's tool call,
// a member of a stored record, a proxied body). Deeper text is refused before a value is built
// from it: the JSON library copies, writes and compares values recursively, so a value nested a
// few ten thousand levels deep would run the stack out.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Follows JSON text given in pieces, cut anywhere, and tells once it has opened more than
// `max_depth` arrays or objects inside each other. Brackets inside strings do not count;
// unbalanced closing brackets never count below zero. One pass, no recursion.
class NestingWatch {
 public:
  explicit NestingWatch(std::size_t max_depth = kMaxJsonDepth) : max_depth_(max_depth) {}

  // False once the text so far nests deeper than the bound (and from then on).
  bool feed(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size() && !too_deep_; ++i) {
      const char c = piece[i];
      if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') in_string_ = false;
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == '[' || c == '{') {
        too_deep_ = ++depth_ > max_depth_;
      } else if ((c == ']' || c == '}') && depth_ > 0) {
        --depth_;
      }
    }
    return !too_deep_;
  }
  bool too_deep() const { return too_deep_; }

 private:
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool too_deep_ = false;
};

// Whether JSON text opens more than `max_depth` arrays or objects inside each other, counted on
// the text, so that deep input is refused before a parser recurses into it.
inline bool nests_deeper_than(std::string_view text, std::size_t max_depth = kMaxJsonDepth) {
  return !NestingWatch(max_depth).feed(text);
}

}  // namespace vantreel::json_string
