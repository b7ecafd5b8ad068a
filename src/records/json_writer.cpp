// The writer: pretty and compact layout, string escapes and the float form; strip_whitespace.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "utils/json_string.hpp"

namespace vantreel::records {

std::string format_float(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits, taken from the scientific form "d.ddde±x".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits × 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    auto cont = [&](std::size_t k) {
      return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
    std::size_t len = 1;
    char32_t cp = b0;
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
      len = 2;
      cp = ((b0 & 0x1Fu) << 6) | bits(1);
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
      cp = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
      if (cp >= 0x800) len = 3;
      else cp = 0xFFFD;  // an overlong form encodes no character; its bytes stay one by one
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      len = 4;
      cp = 0x10000;  // nothing above the BMP is white space
    } else if (b0 >= 0x80) {
      cp = 0xFFFD;  // a stray byte stays as it is
    }
    const bool white = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (!white) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writer

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::unsigned_int(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::signed_int(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::floating(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_float(v) : "null";
}

void Writer::string(std::string_view v) {
  before_value();
  escaped(v);
}

void Writer::escaped(std::string_view v) { json_string::append_quoted(out_, v); }

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({false, false});
}

void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (f.has_items) out_.push_back(',');
  f.has_items = true;
  if (pretty_) newline_indent();
  escaped(k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  const bool had = stack_.back().has_items;
  stack_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, true});
}

void Writer::end_array() {
  const bool had = stack_.back().has_items;
  stack_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(']');
}

namespace {
template <class J>
void write_any(Writer& w, const J& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      w.null();
      break;
    case T::boolean:
      w.boolean(v.template get<bool>());
      break;
    case T::number_unsigned:
      w.unsigned_int(v.template get<std::uint64_t>());
      break;
    case T::number_integer:
      w.signed_int(v.template get<std::int64_t>());
      break;
    case T::number_float:
      w.floating(v.template get<double>());
      break;
    case T::string:
      w.string(v.template get_ref<const std::string&>());
      break;
    case T::array:
      w.begin_array();
      for (const auto& e : v) write_any(w, e);
      w.end_array();
      break;
    case T::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_any(w, it.value());
      }
      w.end_object();
      break;
    case T::binary:
      w.begin_array();
      for (auto b : v.get_binary()) w.unsigned_int(b);
      w.end_array();
      break;
  }
}
}  // namespace

void Writer::json(const nlohmann::ordered_json& v) { write_any(*this, v); }
void Writer::json(const nlohmann::json& v) { write_any(*this, v); }

std::string write_json_pretty(const nlohmann::ordered_json& value) {
  Writer w(true);
  w.json(value);
  return w.take();
}

std::string write_json_compact(const nlohmann::ordered_json& value) {
  Writer w(false);
  w.json(value);
  return w.take();
}

}  // namespace vantreel::records
