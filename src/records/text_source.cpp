// The reader over JSON text: arrays, objects, records and enumerations on top of the lexer, with
// the nesting limit and the rule that an error without a place gets the place where the
// innermost value around it ended.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "records/text_lexer.hpp"
#include "records/value_source.hpp"
#include "utils/json_string.hpp"

namespace vantreel::records {

namespace {

using text::Code;
using text::is_digit;
using text::Number;

class TextSource final : public text::Lexer, public Source {
 public:
  explicit TextSource(std::string_view text) : Lexer(text) {}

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
    if (n.minus_zero) {
      out = 0;
      return {};
    }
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
    if (n.minus_zero) {
      out = 0;
      return {};
    }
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

  // Reads over one value without building it. Its nesting counts with the levels around it
  // against the program's one limit for outside JSON (wider than the 127 levels of values that
  // are built): a member nested deeper makes the record unreadable, never one that is carried.
  Status skip() override {
    const std::size_t around = static_cast<std::size_t>(kDepthLimit - depth_);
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
          if (around + enclosing.size() + 1 > json_string::kMaxJsonDepth) return peek_error(Code::RecursionLimit);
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
      int c;
      bool at_end;
      VANTREEL_TRY(self.next_element(first, ']', Code::ExpectedListCommaOrEnd, Code::EofList, c, at_end));
      more = !at_end;
      return {};
    }
    TextSource& self;
    bool first = true;
  };

  struct Map final : MapAccess {
    explicit Map(TextSource& src) : self(src) {}
    Status next_key(std::string& key, bool& more) override {
      more = false;
      int c;
      bool at_end;
      VANTREEL_TRY(self.next_element(first, '}', Code::ExpectedObjectCommaOrEnd, Code::EofObject, c, at_end));
      if (at_end) return {};
      if (c != '"') return self.peek_error(Code::KeyMustBeString);
      self.eat();
      VANTREEL_TRY(self.parse_str(key));
      more = true;
      return {};
    }
    Status value() override { return self.object_colon(); }
    TextSource& self;
    bool first = true;
  };

  // Moves to the next element of a list or object closed by `close`: over the `,` in front of
  // any but the first, leaving `c` at the element's first byte. `at_end` when the closing
  // bracket comes instead; after a `,` that is a trailing comma.
  Status next_element(bool& first, char close, Code missing_comma, Code eof, int& c, bool& at_end) {
    at_end = false;
    c = ws();
    if (c == close) {
      at_end = true;
      return {};
    }
    if (c == ',' && !first) {
      eat();
      c = ws();
    } else if (c >= 0) {
      if (!first) return peek_error(missing_comma);
    } else {
      return peek_error(eof);
    }
    first = false;
    if (c == close) return peek_error(Code::TrailingComma);
    if (c < 0) return peek_error(Code::EofValue);
    return {};
  }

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


  static constexpr int kDepthLimit = static_cast<int>(kMaxRecordDepth) + 1;
  int depth_ = kDepthLimit;
};

}  // namespace

std::string quote_for_message(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = text::utf8_decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i++]);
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
          out.append(s.substr(i, n));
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
