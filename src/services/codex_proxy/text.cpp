#include "services/codex_proxy/text.hpp"

#include "utils/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantreel::services::codex_proxy {

Utf8Check check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;       // no overlong forms
      else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return {Utf8Check::Outcome::Invalid, i};
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return {Utf8Check::Outcome::Incomplete, i};
      unsigned char b = s[i + k];
      unsigned char min = k == 1 ? lo : 0x80;
      unsigned char max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return {Utf8Check::Outcome::Invalid, i};
    }
    i += need + 1;
  }
  return {Utf8Check::Outcome::Valid, n};
}

namespace {

// Length of the Unicode white-space character at the start of `t`, or 0.
std::size_t space_at_front(std::string_view t) {
  if (t.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(t[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (t.size() >= 2 && c == 0xC2) {
    unsigned char d = static_cast<unsigned char>(t[1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (t.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(t[1]);
    unsigned char e = static_cast<unsigned char>(t[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;  // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::size_t space_at_back(std::string_view t) {
  if (t.empty()) return 0;
  // Every space beyond ASCII ends in a continuation byte.
  if (static_cast<unsigned char>(t.back()) < 0x80) return space_at_front(t.substr(t.size() - 1));
  for (std::size_t len = 1; len <= 3 && len <= t.size(); ++len) {
    std::string_view tail = t.substr(t.size() - len);
    if (space_at_front(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Most texts have at most ASCII blanks before them and end with a printable ASCII byte.
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
    text.remove_prefix(1);
  }
  if (!text.empty()) {
    const auto front = static_cast<unsigned char>(text.front());
    const auto back = static_cast<unsigned char>(text.back());
    if (front > ' ' && front < 0x80 && back > ' ' && back < 0x80) return text;
  }
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_ascii_space(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

namespace {

// The UTF-16 unit of a surrogate's three-byte form at `at`, or 0.
char32_t surrogate_at(std::string_view text, std::size_t at) {
  if (at + 3 > text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[at]);
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
  return 0xD000 | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
}

bool is_high(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

char32_t pair_code_point(char32_t high, char32_t low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

bool has_surrogate(std::string_view text) {
  // Most deltas are a few bytes: a plain loop beats a call to memchr.
  if (text.size() < 32) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\xED' && surrogate_at(text, at) != 0) return true;
    }
    return false;
  }
  for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
    if (surrogate_at(text, at) != 0) return true;
  }
  return false;
}

}  // namespace

std::string_view SurrogateJoiner::mend(std::string_view text) {
  if (text.empty()) return text;
  if (pending_ == 0 && !has_surrogate(text)) return text;
  out_.clear();
  std::size_t i = 0;
  if (pending_ != 0) {
    const char32_t low = surrogate_at(text, 0);
    if (is_low(low)) {
      utf8::append(out_, pair_code_point(pending_, low));
      i = 3;
    } else {
      utf8::append(out_, 0xFFFD);
    }
    pending_ = 0;
  }
  while (i < text.size()) {
    const char32_t unit = surrogate_at(text, i);
    if (unit == 0) {
      out_.push_back(text[i++]);
      continue;
    }
    i += 3;
    if (is_high(unit)) {
      if (i == text.size()) {
        pending_ = unit;
        break;
      }
      const char32_t low = surrogate_at(text, i);
      if (is_low(low)) {
        utf8::append(out_, pair_code_point(unit, low));
        i += 3;
        continue;
      }
    }
    utf8::append(out_, 0xFFFD);
  }
  return out_;
}

std::string_view SurrogateJoiner::flush() {
  if (pending_ == 0) return {};
  pending_ = 0;
  out_.clear();
  utf8::append(out_, 0xFFFD);
  return out_;
}

}  // namespace vantreel::services::codex_proxy
