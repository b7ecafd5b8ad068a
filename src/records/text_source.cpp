// The reader over JSON text: tokens, numbers, strings and the error places " at line N column M".
// The column counts bytes on the line; an error found while looking at a byte points one past
// the bytes consumed, an error found after consuming points at the bytes consumed.
#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "records/value_source.hpp"

namespace vantreel::records {

namespace {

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

const char* code_text(Code c) {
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

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is not well-formed.
std::size_t utf8_decode(std::string_view s, std::size_t i, char32_t& cp) {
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

bool valid_utf8(std::string_view s) {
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

  std::string describe() const {
    switch (kind) {
      case U: return "integer `" + std::to_string(u) + "`";
      case I: return "integer `" + std::to_string(i) + "`";
      case F: return "floating point `" + format_float(f) + "`";
    }
    return {};
  }
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : s_(text) {}

  // After the top-level value only whitespace may follow.
  Status end() {
    if (ws() >= 0) return peek_error(Code::TrailingCharacters);
    return {};
  }

  Status take_null(bool& is_null) override {
    is_null = false;
    if (ws() == 'n') {
      eat();
      VANTREEL_TRY(parse_ident("ull"));
      is_null = true;
    }
    return {};
  }

  Status read_string(std::string& out) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    Status st;
    if (c == '"') {
      eat();
      st = parse_str(out);
    } else {
      st = peek_invalid_type("a string");
    }
    return fixed(std::move(st));
  }

  Status read_bool(bool& out) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    Status st;
    if (c == 't') {
      eat();
      st = parse_ident("rue");
      out = true;
    } else if (c == 'f') {
      eat();
      st = parse_ident("alse");
      out = false;
    } else {
      st = peek_invalid_type("a boolean");
    }
    return fixed(std::move(st));
  }

  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    Number n;
    VANTREEL_TRY(read_number(n, expected));
    Status st;
    if (n.kind == Number::U) {
      if (n.u > max) st = records::invalid_value(n.describe(), expected);
      else out = n.u;
    } else if (n.kind == Number::I) {
      st = records::invalid_value(n.describe(), expected);
    } else {
      st = records::invalid_type(n.describe(), expected);
    }
    return fixed(std::move(st));
  }

  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) override {
    Number n;
    VANTREEL_TRY(read_number(n, expected));
    Status st;
    if (n.kind == Number::U) {
      if (n.u > static_cast<std::uint64_t>(max)) st = records::invalid_value(n.describe(), expected);
      else out = static_cast<std::int64_t>(n.u);
    } else if (n.kind == Number::I) {
      if (n.i < min || n.i > max) st = records::invalid_value(n.describe(), expected);
      else out = n.i;
    } else {
      st = records::invalid_type(n.describe(), expected);
    }
    return fixed(std::move(st));
  }

  Status read_float(double& out, std::string_view expected) override {
    Number n;
    VANTREEL_TRY(read_number(n, expected));
    switch (n.kind) {
      case Number::U: out = static_cast<double>(n.u); break;
      case Number::I: out = static_cast<double>(n.i); break;
      case Number::F: out = n.f; break;
    }
    return {};
  }

  Status read_json(nlohmann::ordered_json& out) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    Status st;
    switch (c) {
      case 'n':
        eat();
        st = parse_ident("ull");
        out = nullptr;
        break;
      case 't':
        eat();
        st = parse_ident("rue");
        out = true;
        break;
      case 'f':
        eat();
        st = parse_ident("alse");
        out = false;
        break;
      case '"': {
        eat();
        std::string text;
        st = parse_str(text);
        out = std::move(text);
        break;
      }
      case '[':
        st = compound('[', [&] {
          out = nlohmann::ordered_json::array();
          Seq seq(*this);
          for (;;) {
            bool more = false;
            VANTREEL_TRY(seq.next(more));
            if (!more) return Status{};
            nlohmann::ordered_json item;
            VANTREEL_TRY(read_json(item));
            out.push_back(std::move(item));
          }
        });
        break;
      case '{':
        st = compound('{', [&] {
          out = nlohmann::ordered_json::object();
          Map map(*this);
          std::string key;
          for (;;) {
            bool more = false;
            VANTREEL_TRY(map.next_key(key, more));
            if (!more) return Status{};
            VANTREEL_TRY(map.value());
            nlohmann::ordered_json item;
            VANTREEL_TRY(read_json(item));
            out[key] = std::move(item);
          }
        });
        break;
      default:
        if (c == '-' || is_digit(c)) {
          Number n;
          st = parse_any_number(n);
          if (st.ok()) {
            if (n.kind == Number::U) out = n.u;
            else if (n.kind == Number::I) out = n.i;
            else out = n.f;
          }
        } else {
          return peek_error(Code::ExpectedValue);
        }
    }
    return fixed(std::move(st));
  }

  // Reads over one value without building it; nesting here is not limited.
  Status skip() override {
    std::vector<char> enclosing;
    for (;;) {
      int c = ws();
      if (c < 0) return peek_error(Code::EofValue);
      char frame = 0;
      switch (c) {
        case 'n': eat(); VANTREEL_TRY(parse_ident("ull")); break;
        case 't': eat(); VANTREEL_TRY(parse_ident("rue")); break;
        case 'f': eat(); VANTREEL_TRY(parse_ident("alse")); break;
        case '"': eat(); VANTREEL_TRY(ignore_str()); break;
        case '[':
        case '{':
          frame = static_cast<char>(c);
          eat();
          break;
        default:
          if (c == '-') {
            eat();
            VANTREEL_TRY(ignore_integer());
          } else if (is_digit(c)) {
            VANTREEL_TRY(ignore_integer());
          } else {
            return peek_error(Code::ExpectedValue);
          }
      }
      bool accept_comma = true;
      if (frame) {
        accept_comma = false;
      } else if (enclosing.empty()) {
        return {};
      } else {
        frame = enclosing.back();
        enclosing.pop_back();
      }
      // Close as many containers as end here.
      for (;;) {
        c = ws();
        if (c == ',' && accept_comma) {
          eat();
          break;
        }
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
          eat();
          if (enclosing.empty()) return {};
          frame = enclosing.back();
          enclosing.pop_back();
          accept_comma = true;
          continue;
        }
        if (c < 0) return peek_error(frame == '[' ? Code::EofList : Code::EofObject);
        if (accept_comma)
          return peek_error(frame == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd);
        break;
      }
      if (frame == '{') {
        c = ws();
        if (c == '"') eat();
        else if (c < 0) return peek_error(Code::EofObject);
        else return peek_error(Code::KeyMustBeString);
        VANTREEL_TRY(ignore_str());
        c = ws();
        if (c == ':') eat();
        else if (c < 0) return peek_error(Code::EofObject);
        else return peek_error(Code::ExpectedColon);
      }
      enclosing.push_back(frame);
    }
  }

  Status read_seq(std::string_view expected, SeqBody body) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    if (c != '[') return fixed(peek_invalid_type(expected));
    return fixed(compound('[', [&] {
      Seq seq(*this);
      return body(seq);
    }));
  }

  Status read_map(std::string_view expected, MapBody body) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    if (c != '{') return fixed(peek_invalid_type(expected));
    return fixed(compound('{', [&] {
      Map map(*this);
      return body(map);
    }));
  }

  Status read_struct(std::string_view expected, SeqBody seq_body, MapBody map_body) override {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    if (c == '[') {
      return fixed(compound('[', [&] {
        Seq seq(*this);
        return seq_body(seq);
      }));
    }
    if (c == '{') {
      return fixed(compound('{', [&] {
        Map map(*this);
        return map_body(map);
      }));
    }
    return fixed(peek_invalid_type(expected));
  }

  Status read_enum(std::span<const std::string_view> names, std::size_t& index) override {
    int c = ws();
    if (c == '"') return read_identifier(names, index);
    if (c < 0) return peek_error(Code::EofValue);
    if (c != '{') return peek_error(Code::ExpectedValue);
    VANTREEL_TRY(enter());
    eat();
    VANTREEL_TRY(read_identifier(names, index));
    VANTREEL_TRY(object_colon());
    VANTREEL_TRY(read_unit());
    leave();
    c = ws();
    if (c == '}') {
      eat();
      return {};
    }
    return error(c < 0 ? Code::EofObject : Code::ExpectedValue);
  }

  Status invalid_type(std::string_view expected) override {
    if (ws() < 0) return peek_error(Code::EofValue);
    return fixed(peek_invalid_type(expected));
  }

 private:
  // -- elements and members

  struct Seq final : SeqAccess {
    explicit Seq(TextSource& src) : self(src) {}
    Status next(bool& more) override {
      more = false;
      int c = self.ws();
      if (c == ']') return {};
      if (c == ',' && !first) {
        self.eat();
        c = self.ws();
      } else if (c >= 0) {
        if (!first) return self.peek_error(Code::ExpectedListCommaOrEnd);
      } else {
        return self.peek_error(Code::EofList);
      }
      first = false;
      if (c == ']') return self.peek_error(Code::TrailingComma);
      if (c < 0) return self.peek_error(Code::EofValue);
      more = true;
      return {};
    }
    TextSource& self;
    bool first = true;
  };

  struct Map final : MapAccess {
    explicit Map(TextSource& src) : self(src) {}
    Status next_key(std::string& key, bool& more) override {
      more = false;
      int c = self.ws();
      if (c == '}') return {};
      if (c == ',' && !first) {
        self.eat();
        c = self.ws();
      } else if (c >= 0) {
        if (!first) return self.peek_error(Code::ExpectedObjectCommaOrEnd);
      } else {
        return self.peek_error(Code::EofObject);
      }
      first = false;
      if (c == '"') {
        self.eat();
        VANTREEL_TRY(self.parse_str(key));
        more = true;
        return {};
      }
      if (c == '}') return self.peek_error(Code::TrailingComma);
      if (c < 0) return self.peek_error(Code::EofValue);
      return self.peek_error(Code::KeyMustBeString);
    }
    Status value() override { return self.object_colon(); }
    TextSource& self;
    bool first = true;
  };

  // Runs `body` inside an array or object whose opening bracket is next, then reads its end.
  // An error of the body wins over one of the end; the end is read either way, so that an
  // error without a place (a missing field, say) points past the closing bracket.
  template <class F>
  Status compound(char open, F&& body) {
    VANTREEL_TRY(enter());
    eat();
    Status st = body();
    leave();
    Status end_st = open == '[' ? end_seq() : end_map();
    if (!st.ok()) return st;
    return end_st;
  }

  Status end_seq() {
    const int c = ws();
    if (c == ']') {
      eat();
      return {};
    }
    if (c == ',') {
      eat();
      return peek_error(ws() == ']' ? Code::TrailingComma : Code::TrailingCharacters);
    }
    if (c < 0) return peek_error(Code::EofList);
    return peek_error(Code::TrailingCharacters);
  }

  Status end_map() {
    const int c = ws();
    if (c == '}') {
      eat();
      return {};
    }
    if (c == ',') return peek_error(Code::TrailingComma);
    if (c < 0) return peek_error(Code::EofObject);
    return peek_error(Code::TrailingCharacters);
  }

  Status object_colon() {
    const int c = ws();
    if (c == ':') {
      eat();
      return {};
    }
    return peek_error(c < 0 ? Code::EofObject : Code::ExpectedColon);
  }

  Status enter() {
    if (--depth_ == 0) return peek_error(Code::RecursionLimit);
    return {};
  }
  void leave() { ++depth_; }

  Status read_identifier(std::span<const std::string_view> names, std::size_t& index) {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    Status st;
    if (c == '"') {
      eat();
      std::string name;
      st = parse_str(name);
      if (st.ok()) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) st = unknown_variant(name, names);
        else index = static_cast<std::size_t>(it - names.begin());
      }
    } else {
      st = peek_invalid_type("variant identifier");
    }
    return fixed(std::move(st));
  }

  Status read_unit() {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    Status st;
    if (c == 'n') {
      eat();
      st = parse_ident("ull");
    } else {
      st = peek_invalid_type("unit");
    }
    return fixed(std::move(st));
  }

  // -- scalars

  Status read_number(Number& n, std::string_view expected) {
    const int c = ws();
    if (c < 0) return peek_error(Code::EofValue);
    if (c != '-' && !is_digit(c)) return fixed(peek_invalid_type(expected));
    return parse_any_number(n);
  }

  // The value at hand is of the wrong kind: read it (for its description) and say so.
  Status peek_invalid_type(std::string_view expected) {
    const int c = peek();
    std::string found;
    switch (c) {
      case 'n':
        eat();
        VANTREEL_TRY(parse_ident("ull"));
        found = "null";
        break;
      case 't':
        eat();
        VANTREEL_TRY(parse_ident("rue"));
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        VANTREEL_TRY(parse_ident("alse"));
        found = "boolean `false`";
        break;
      case '"': {
        eat();
        std::string text;
        VANTREEL_TRY(parse_str(text));
        found = "string " + quote_for_message(text);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (c == '-' || is_digit(c)) {
          Number n;
          VANTREEL_TRY(parse_any_number(n));
          found = n.describe();
        } else {
          return peek_error(Code::ExpectedValue);
        }
    }
    return fixed(records::invalid_type(found, expected));
  }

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
      const int v = hex_value(s_[i_ + static_cast<std::size_t>(k)]);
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
      push_utf8(out, n);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ >= s_.size()) return error(Code::EofString);
      if (s_[i_++] != expected) return error(Code::UnexpectedEndOfHexEscape);
    }
    std::uint32_t n2 = 0;
    VANTREEL_TRY(decode_hex(n2));
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Code::LoneLeadingSurrogate);
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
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

  // -- places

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
  int depth_ = 128;
};

}  // namespace

std::string quote_for_message(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = utf8_decode(text, i, cp);
    if (n == 0) {
      out.push_back(text[i++]);
      continue;
    }
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default: {
        const bool hidden = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                            (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
        if (hidden) {
          std::string digits;
          for (char32_t v = cp; v; v >>= 4) digits.insert(digits.begin(), hex[v & 0xF]);
          out += "\\u{" + digits + "}";
        } else {
          out.append(text.substr(i, n));
        }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

namespace detail {

Status read_text_with(std::string_view text, ReadFn fn) {
  TextSource src(text);
  VANTREEL_TRY(fn(src));
  return src.end();
}

}  // namespace detail

}  // namespace vantreel::records
