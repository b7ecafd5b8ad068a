// The one-pass page stripper against a plain reading of its rules, character by character, on
// arbitrary text (made valid UTF-8 first, as the fetch hands it over): both give the same text,
// and that text is valid UTF-8.
#include "services/agent/html_to_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/utf8.hpp"

namespace {

std::vector<char32_t> decode(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool lower_equals(const std::vector<char32_t>& chars, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k]; ++k)
    if (at + k >= chars.size() || lower(chars[at + k]) != static_cast<char32_t>(word[k])) return false;
  return true;
}

std::string reference(const std::string& page) {
  std::vector<char32_t> chars = decode(page);
  std::string out;
  bool in_tag = false, in_script = false;
  std::size_t i = 0;
  while (i < chars.size()) {
    if (!in_tag && chars.size() - i >= 8 && lower_equals(chars, i, "<script")) in_script = true;
    if (in_script) {
      if (chars.size() - i >= 9 && lower_equals(chars, i, "</script>")) {
        i += 9;
        in_script = false;
      } else {
        ++i;
      }
      continue;
    }
    if (chars[i] == '<') {
      in_tag = true;
    } else if (chars[i] == '>') {
      in_tag = false;
      out.push_back(' ');
    } else if (!in_tag) {
      vantreel::utf8::append(out, chars[i]);
    }
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string page = vantreel::utf8::to_valid(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text = vantreel::services::agent::html_to_text(page);
  if (text != reference(page)) std::abort();
  if (!vantreel::utf8::is_valid(text)) std::abort();
  return 0;
}
