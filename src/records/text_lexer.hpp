#pragma once
// Tokens of JSON text for the record reader: literals, numbers, strings, whitespace, and the
// places " at line N column M" of errors. Internal to text_source.cpp.
//
// Places: the column counts bytes on the line. An error found while looking at a byte points one
// past the bytes consumed ("peek" errors); one found after consuming points at the bytes consumed.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/codec.hpp"
#include "utils/hex.hpp"
#include "utils/utf8.hpp"

namespace vantreel::records::text {

enum class Code {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlChar,
  KeyMustBeString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimit,
};

inline const char* code_text(Code c) {
  switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidUnicode: return "invalid unicode code point";
    case Code::ControlChar: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::RecursionLimit: return "recursion limit exceeded";
  }
  return "";
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is not well-formed.
inline std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    cp = ((b0 & 0x1Fu) << 6) | byte(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    cp = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = utf8_decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

struct Number {
  enum Kind { U, I, F } kind = U;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // "-0": kept as the floating value -0.0 in free JSON values, but it has neither fraction nor
  // exponent, so an integer field takes it as 0.
  bool minus_zero = false;

  std::string describe() const {
    switch (kind) {
      case U: return "integer `" + std::to_string(u) + "`";
      case I: return "integer `" + std::to_string(i) + "`";
      case F: return "floating point `" + format_float(f) + "`";
    }
    return {};
  }
};

// The scanning state shared by the reader's structure code.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

 protected:
  Status parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return error(Code::EofValue);
      if (s_[i_++] != expected) return error(Code::ExpectedIdent);
    }
    return {};
  }

  // A number at the current place ('-' or a digit next).
  Status parse_any_number(Number& n) {
    const std::size_t start = i_;
    bool positive = true;
    if (peek() == '-') {
      eat();
      positive = false;
    }
    if (i_ >= s_.size()) return error(Code::EofValue);
    const char first = s_[i_++];
    std::uint64_t sig = 0;
    if (first == '0') {
      if (is_digit(peek())) return peek_error(Code::InvalidNumber);
    } else if (first >= '1' && first <= '9') {
      sig = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek())) {
        const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
        if (sig > (UINT64_MAX - d) / 10) {
          // Too large for 64 bits: read as a floating value.
          while (is_digit(peek())) eat();
          return parse_fraction_and_exponent(start, n, true);
        }
        sig = sig * 10 + d;
        eat();
      }
    } else {
      return error(Code::InvalidNumber);
    }
    if (peek() == '.' || peek() == 'e' || peek() == 'E') return parse_fraction_and_exponent(start, n, false);
    if (positive) {
      n.kind = Number::U;
      n.u = sig;
    } else if (sig == 0) {
      n.kind = Number::F;
      n.f = -0.0;
      n.minus_zero = true;
    } else if (sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::I;
      n.i = static_cast<std::int64_t>(0 - sig);
    } else {
      n.kind = Number::F;
      n.f = -static_cast<double>(sig);
    }
    return {};
  }

  Status parse_fraction_and_exponent(std::size_t start, Number& n, bool forced_float) {
    bool is_float = forced_float;
    if (peek() == '.') {
      eat();
      bool digit = false;
      while (is_digit(peek())) {
        eat();
        digit = true;
      }
      if (!digit) return peek_error(i_ < s_.size() ? Code::InvalidNumber : Code::EofValue);
      is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      if (i_ >= s_.size()) return error(Code::EofValue);
      if (!is_digit(s_[i_++])) return error(Code::InvalidNumber);
      while (is_digit(peek())) eat();
      is_float = true;
    }
    (void)is_float;
    return to_double(s_.substr(start, i_ - start), n);
  }

  Status to_double(std::string_view text, Number& n) {
    n.kind = Number::F;
    auto res = std::from_chars(text.data(), text.data() + text.size(), n.f);
    if (res.ec == std::errc()) return {};
    // Out of range: too large is an error, too small becomes zero.
    const bool negative = text.front() == '-';
    std::string_view body = negative ? text.substr(1) : text;
    const std::size_t epos = body.find_first_of("eE");
    std::string_view mant = body.substr(0, epos);
    long long exp = 0;
    if (epos != std::string_view::npos) {
      std::string_view e = body.substr(epos + 1);
      bool eneg = false;
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
        eneg = e[0] == '-';
        e.remove_prefix(1);
      }
      for (char ch : e) {
        exp = std::min<long long>(exp * 10 + (ch - '0'), 1'000'000'000LL);
      }
      if (eneg) exp = -exp;
    }
    const std::size_t dot = mant.find('.');
    std::string_view int_part = mant.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
    long long magnitude = 0;
    const std::size_t nz = int_part.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      magnitude = static_cast<long long>(int_part.size() - nz);
    } else {
      const std::size_t fnz = frac.find_first_not_of('0');
      if (fnz == std::string_view::npos) {
        n.f = negative ? -0.0 : 0.0;
        return {};
      }
      magnitude = -static_cast<long long>(fnz);
    }
    if (magnitude + exp > 0) return error(Code::NumberOutOfRange);
    n.f = negative ? -0.0 : 0.0;
    return {};
  }

  Status ignore_integer() {
    const int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
    if (c == '0') {
      if (is_digit(peek())) return peek_error(Code::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek())) eat();
    } else {
      return error(Code::InvalidNumber);
    }
    if (peek() == '.') {
      eat();
      bool digit = false;
      while (is_digit(peek())) {
        eat();
        digit = true;
      }
      if (!digit) return peek_error(Code::InvalidNumber);
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      const int d = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
      if (!is_digit(d)) return error(Code::InvalidNumber);
      while (is_digit(peek())) eat();
    }
    return {};
  }

  // A string whose opening quote was consumed.
  Status parse_str(std::string& out) {
    out.clear();
    bool high = false;
    for (;;) {
      const std::size_t start = i_;
      while (i_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        if (b >= 0x80) high = true;
        ++i_;
      }
      out.append(s_.substr(start, i_ - start));
      if (i_ >= s_.size()) return error(Code::EofString);
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        if (high && !valid_utf8(out)) return error(Code::InvalidUnicode);
        return {};
      }
      if (c == '\\') {
        ++i_;
        VANTREEL_TRY(parse_escape(out));
        continue;
      }
      ++i_;
      return error(Code::ControlChar);
    }
  }

  Status parse_escape(std::string& out) {
    if (i_ >= s_.size()) return error(Code::EofString);
    const char c = s_[i_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': return parse_unicode_escape(out);
      default: return error(Code::InvalidEscape);
    }
  }

  Status decode_hex(std::uint32_t& n) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return error(Code::EofString);
    }
    n = 0;
    bool bad = false;
    for (int k = 0; k < 4; ++k) {
      const int v = hex::digit_value(s_[i_ + static_cast<std::size_t>(k)]);
      if (v < 0) bad = true;
      n = (n << 4) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
    }
    i_ += 4;
    if (bad) return error(Code::InvalidEscape);
    return {};
  }

  Status parse_unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    VANTREEL_TRY(decode_hex(n));
    if (n >= 0xDC00 && n <= 0xDFFF) return error(Code::LoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      utf8::append(out, n);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ >= s_.size()) return error(Code::EofString);
      if (s_[i_++] != expected) return error(Code::UnexpectedEndOfHexEscape);
    }
    std::uint32_t n2 = 0;
    VANTREEL_TRY(decode_hex(n2));
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Code::LoneLeadingSurrogate);
    utf8::append(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }

  Status ignore_str() {
    for (;;) {
      while (i_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[i_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return error(Code::EofString);
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c != '\\') return error(Code::ControlChar);
      ++i_;
      if (i_ >= s_.size()) return error(Code::EofString);
      const char e = s_[i_++];
      if (e == 'u') {
        std::uint32_t n = 0;
        VANTREEL_TRY(decode_hex(n));
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return error(Code::InvalidEscape);
      }
    }
  }


  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void eat() { ++i_; }
  int ws() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  void place_of(std::size_t idx, std::size_t& line, std::size_t& column) const {
    const std::string_view before = s_.substr(0, idx);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    column = idx - line_start;
  }

  Status at(std::size_t idx, Code c) const {
    std::size_t line = 0, column = 0;
    place_of(idx, line, column);
    return Status::error_at(code_text(c), line, column);
  }
  Status error(Code c) const { return at(i_, c); }
  Status peek_error(Code c) const { return at(std::min(s_.size(), i_ + 1), c); }

  Status fixed(Status st) const {
    if (!st.ok() && !st.has_position()) {
      std::size_t line = 0, column = 0;
      place_of(i_, line, column);
      st.set_position(line, column);
    }
    return st;
  }


  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace vantreel::records::text
