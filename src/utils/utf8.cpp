#include "utils/utf8.hpp"

#include <cstdint>

namespace vantreel::utf8 {

namespace {

// Decodes one scalar value at text[i]. Returns its length, or 0 when the bytes there do not
// start a well-formed sequence; `bad_len` is then the length of the maximal ill-formed subpart.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp, std::size_t& bad_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  bad_len = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= text.size()) {
      bad_len = k;
      return 0;
    }
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad_len = k;
      return 0;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  return n;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that the cut falls into.
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view suffix_from(std::string_view text, std::size_t from) {
  if (from >= text.size()) return {};
  while (from < text.size() && is_continuation(text[from])) ++from;
  return text.substr(from);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    bool white;
    if (c < 0x80) {
      white = (c >= 0x09 && c <= 0x0D) || c == 0x20;
    } else {
      n = decode(text, i, cp, bad);
      white = n != 0 && is_white_space(cp);
      if (n == 0) n = bad;
    }
    if (white) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

bool is_valid(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode(text, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      // A run of ASCII goes over in one piece.
      std::size_t end = i + 1;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t n = decode(text, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode(text, i, cp, bad);
    if (n == 0 || !is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  char32_t cp;
  std::size_t bad;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = decode(text, i, cp, bad);
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // A white-space character is at most three bytes long; step back over whole characters.
  char32_t cp;
  std::size_t bad;
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t len = 0;
    for (std::size_t k = 1; k <= 3 && k <= end; ++k) {
      if (decode(text, end - k, cp, bad) == k && is_white_space(cp)) {
        len = k;
        break;
      }
    }
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace vantreel::utf8
