#include "services/usage/line_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The scan's inner steps are inlined into its loop (a call per string costs as much as the
// string); the rare long path is kept out of it.
#if defined(__GNUC__)
#define VANTREEL_SCAN_FLATTEN [[gnu::flatten]]
#define VANTREEL_SCAN_INLINE [[gnu::always_inline]] inline
#define VANTREEL_SCAN_NOINLINE [[gnu::noinline]]
#else
#define VANTREEL_SCAN_FLATTEN
#define VANTREEL_SCAN_INLINE inline
#define VANTREEL_SCAN_NOINLINE
#endif

namespace vantreel::services::usage {

namespace {

// A line holding more values than this is left to the general reader rather than indexed.
constexpr std::size_t kMaxScanValues = 1u << 16;
// The most digits a plain number has before its point, and after it.
constexpr std::ptrdiff_t kMaxIntegerDigits = 18;
constexpr std::ptrdiff_t kMaxFractionDigits = 17;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p as a number, or -1.
int hex4(const char* p) {
  int code = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_digit(p[i]);
    if (h < 0) return -1;
    code = code * 16 + h;
  }
  return code;
}

#if defined(__SSE2__)
// Bit i for each byte i of 16 that is a quote, a backslash or a control character.
inline unsigned string_stops16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                   _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));  // v <= 0x1F
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// What a string's scan needs of 64 bytes: bit i for byte i.
struct Block {
  std::uint64_t quote = 0, slash = 0, control = 0;
  std::uint64_t escape_ok = 0;  // a byte that may follow a backslash: " \ / b f n r t u
  std::uint64_t u = 0;
};

inline Block block_at(const char* p) {
  Block k;
  auto bits = [](__m128i m, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
  };
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i quote = is('"'), slash = is('\\'), u = is('u');
    const __m128i ok = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(quote, slash), _mm_or_si128(is('/'), is('b'))),
        _mm_or_si128(_mm_or_si128(is('f'), is('n')), _mm_or_si128(_mm_or_si128(is('r'), is('t')), u)));
    k.quote |= bits(quote, 16 * i);
    k.slash |= bits(slash, 16 * i);
    k.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v), 16 * i);
    k.escape_ok |= bits(ok, 16 * i);
    k.u |= bits(u, 16 * i);
  }
  return k;
}

// The bytes of a block that a backslash escapes (the byte after each odd run of backslashes),
// given whether the block before ended with an escaping backslash; updates that for the next.
// Branch-free: runs of backslashes are told apart by whether they start on an even or odd bit.
inline std::uint64_t escaped_bytes(std::uint64_t slash, std::uint64_t& carry) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull;
  slash &= ~carry;  // a backslash the block before escaped escapes nothing
  const std::uint64_t follows = slash << 1 | carry;
  const std::uint64_t odd_starts = slash & ~kEven & ~follows;
  const std::uint64_t sum = odd_starts + slash;
  carry = sum < odd_starts ? 1 : 0;
  const std::uint64_t invert = sum << 1;
  return (kEven ^ invert) & follows;
}
#endif

class Scanner {
 public:
  Scanner(std::string_view text, std::vector<ScanValue>& values)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), values_(values) {}

  VANTREEL_SCAN_FLATTEN bool run() {
    values_.clear();
    values_.reserve(std::min(kMaxScanValues, static_cast<std::size_t>(end_ - begin_) / 2 + 1));
    std::uint32_t open[kMaxScanDepth];  // the open objects and arrays, innermost last
    std::size_t depth = 0;
    bool keyed = false;  // the value's entry was made with its member's key
    skip_blanks();
    for (;;) {
      // A value begins at p_.
      if (p_ == end_) return false;
      if (!keyed && !new_value()) return false;
      keyed = false;
      const auto index = static_cast<std::uint32_t>(values_.size() - 1);
      ScanValue& v = values_[index];
      v.next = index + 1;
      const char c = *p_;
      if (c == '"') {
        v.kind = ScanValue::Kind::String;
        if (!string_text(v.text_at, v.text_size, v.text_escaped)) return false;
      } else if (c == '{' || c == '[') {
        if (depth == kMaxScanDepth) return false;
        const bool object = c == '{';
        v.kind = object ? ScanValue::Kind::Object : ScanValue::Kind::Array;
        ++p_;
        skip_blanks();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;  // empty: closed at once
        } else {
          open[depth++] = index;
          if (object) {
            if (!member_key()) return false;
            keyed = true;
          }
          continue;
        }
      } else {
        const char* token = p_;
        if (!(c == 't' ? literal("true") : c == 'f' ? literal("false") : c == 'n' ? literal("null") : number())) {
          return false;
        }
        v.text_at = static_cast<std::uint32_t>(token - begin_);
        v.text_size = static_cast<std::uint32_t>(p_ - token);
      }
      // After a value: close what ends here, then go on to the next member or element.
      for (;;) {
        skip_blanks();
        if (depth == 0) return p_ == end_;
        if (p_ == end_) return false;
        ScanValue& container = values_[open[depth - 1]];
        const bool object = container.kind == ScanValue::Kind::Object;
        if (*p_ == ',') {
          ++p_;
          skip_blanks();
          if (object) {
            if (!member_key()) return false;
            keyed = true;
          }
          break;
        }
        if (*p_ != (object ? '}' : ']')) return false;
        ++p_;
        container.next = static_cast<std::uint32_t>(values_.size());
        --depth;
      }
    }
  }

 private:
  VANTREEL_SCAN_INLINE void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  VANTREEL_SCAN_INLINE bool new_value() {
    if (values_.size() == kMaxScanValues) return false;
    values_.emplace_back();
    return true;
  }

  // A member's key and its colon, at p_, into a new entry for the member's value; p_ is left at
  // the value.
  VANTREEL_SCAN_INLINE bool member_key() {
    if (p_ == end_ || *p_ != '"' || !new_value()) return false;
    ScanValue& v = values_.back();
    if (!string_text(v.key_at, v.key_size, v.key_escaped)) return false;
    skip_blanks();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_blanks();
    return true;
  }

  // A string at p_ (its opening quote); p_ is left after its closing quote.
  VANTREEL_SCAN_INLINE bool string_text(std::uint32_t& at, std::uint32_t& size, bool& escaped) {
#if defined(__SSE2__)
    const char* text = p_ + 1;
    // Sixteen bytes at a time up to the closing quote, as long as no backslash comes first.
    for (const char* b = text;; b += 16) {
      if (b >= end_) return false;
      if (const unsigned stops = string_stops16(b)) {
        const char* stop = b + std::countr_zero(stops);
        if (stop >= end_) return false;
        if (*stop == '"') return string_ends(text, stop, false, at, size, escaped);
        if (*stop != '\\') return false;  // a control character
        return escaped_string_text(text, b, at, size, escaped);
      }
    }
#else
    return string_text_stepwise(at, size, escaped);
#endif
  }

#if defined(__SSE2__)
  // The rest of a string from the 16 bytes at `b` that hold its first backslash: 64 bytes at a
  // time without a branch per escape. No backslash comes before `b`, so none escapes its first
  // byte.
  VANTREEL_SCAN_NOINLINE bool escaped_string_text(const char* text, const char* b, std::uint32_t& at,
                                                  std::uint32_t& size, bool& escaped) {
    std::uint64_t carry = 0, bad = 0, unicode = 0;
    for (; b < end_; b += 64) {
      const Block k = block_at(b);
      const std::uint64_t esc = escaped_bytes(k.slash, carry);
      const std::uint64_t stop = (k.quote & ~esc) | k.control;
      const int i = std::countr_zero(stop);
      const std::uint64_t before = stop == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << i) - 1;
      bad |= esc & ~k.escape_ok & before;
      unicode |= esc & k.u & before;
      if (stop == 0) continue;
      if (b + i >= end_ || (k.control >> i & 1) != 0 || bad != 0) return false;
      if (unicode != 0) break;  // \u escapes have their digits checked one by one
      return string_ends(text, b + i, true, at, size, escaped);
    }
    if (unicode == 0) return false;  // no closing quote
    p_ = text - 1;
    return string_text_stepwise(at, size, escaped);
  }
#endif

  bool string_ends(const char* text, const char* quote, bool has_escape, std::uint32_t& at, std::uint32_t& size,
                   bool& escaped) {
    at = static_cast<std::uint32_t>(text - begin_);
    size = static_cast<std::uint32_t>(quote - text);
    escaped = has_escape;
    p_ = quote + 1;
    return true;
  }

  // The same one stop at a time.
  bool string_text_stepwise(std::uint32_t& at, std::uint32_t& size, bool& escaped) {
    const char* text = ++p_;
    bool has_escape = false;
    for (;;) {
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (p_ >= end_) return false;
      if (*p_ == '"') break;
      if (*p_ != '\\' || end_ - p_ < 2) return false;  // a control character, or a cut escape
      has_escape = true;
      const char e = p_[1];
      if (e == 'u') {
        const int code = end_ - p_ >= 6 ? hex4(p_ + 2) : -1;
        if (code < 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p_ += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p_ += 2;
      } else {
        return false;
      }
    }
    return string_ends(text, p_, has_escape, at, size, escaped);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    if (*p_ == '-') ++p_;
    const char* digits = p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ - digits > kMaxIntegerDigits) return false;
    if (p_ < end_ && *p_ == '.') {
      const char* fraction = ++p_;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      if (p_ == fraction || p_ - fraction > kMaxFractionDigits) return false;
    }
    return p_ == end_ || (*p_ != 'e' && *p_ != 'E');
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<ScanValue>& values_;
};

void append_utf8(std::string& out, int code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

bool scan_json_line(std::string_view text, LineScan& scan) {
  scan.text = text;
  return Scanner(text, scan.values).run();
}

void unescape_scanned_text(std::string_view raw, std::string& out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t slash = raw.find('\\', i);
    if (slash == std::string_view::npos || slash + 1 == raw.size()) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, slash - i));
    const char e = raw[slash + 1];
    i = slash + 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        const int code = raw.size() - slash >= 6 ? hex4(raw.data() + slash + 2) : -1;
        if (code < 0) return;  // not a plain string's text
        append_utf8(out, code);
        i = slash + 6;
        break;
      }
      default: out.push_back(e);  // '"', '\\' and '/' stand for themselves
    }
  }
}

}  // namespace vantreel::services::usage
