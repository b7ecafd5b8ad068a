#include "services/agent/html_to_text.hpp"

#include <cstring>

namespace vantreel::services::agent {

namespace {

bool is_char_start(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// True when at least `n` characters start at or after byte `i`.
bool chars_remain(std::string_view s, std::size_t i, std::size_t n) {
  std::size_t left = s.size() - i;
  if (left >= 4 * n) return true;  // a character has at most four bytes
  if (left < n) return false;
  std::size_t count = 0;
  for (std::size_t k = i; k < s.size() && count < n; ++k)
    if (is_char_start(s[k])) ++count;
  return count >= n;
}

// Compares the bytes at `i`, ASCII letters lower-cased, with an ASCII lower-case word. Tag names
// are ASCII: no other character stands for a letter of "script".
bool match_lower(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = s[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

}  // namespace

std::string html_to_text(std::string_view page) {
  std::string out;
  out.reserve(page.size());
  bool in_tag = false;
  bool in_script = false;
  std::size_t i = 0;
  while (i < page.size()) {
    if (in_script) {
      // Only a "<" can open "</script>": jump to the next one.
      const void* lt = std::memchr(page.data() + i, '<', page.size() - i);
      if (!lt) break;  // a script without its end swallows the rest
      i = static_cast<std::size_t>(static_cast<const char*>(lt) - page.data());
      if (chars_remain(page, i, 9)) {
        if (match_lower(page, i, "</script>")) {
          i += 9;
          in_script = false;
          continue;
        }
      }
      ++i;
      continue;
    }
    char c = page[i];
    if (c == '<') {
      // "<script" opens a script block only with at least eight characters left from here.
      if (!in_tag && chars_remain(page, i, 8) && match_lower(page, i, "<script")) {
        in_script = true;
        ++i;  // the "<" that opened it cannot also close it
        continue;
      }
      in_tag = true;
      ++i;
    } else if (c == '>') {
      in_tag = false;
      out.push_back(' ');
      ++i;
    } else if (in_tag) {
      ++i;
    } else {
      // Copy the run of plain text up to the next "<" or ">" at once.
      std::size_t end = i + 1;
      while (end < page.size() && page[end] != '<' && page[end] != '>') ++end;
      out.append(page.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

}  // namespace vantreel::services::agent
