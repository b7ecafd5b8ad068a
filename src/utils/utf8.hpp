#pragma once
// Small UTF-8 helpers: encoding, strict validation, lossy repair and Unicode white space.
#include <string>
#include <string_view>

namespace vantreel::utf8 {

// Appends the UTF-8 form of a scalar value (the caller makes sure it is one). Inline: the JSON
// readers call it for every escaped character.
inline void append(std::string& out, char32_t cp) {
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);

// Replaces every ill-formed sequence by U+FFFD (one per maximal ill-formed subpart).
std::string to_valid(std::string_view text);

// True when the text is empty or holds only Unicode White_Space characters. Expects valid UTF-8.
bool is_blank(std::string_view text);

// The text without Unicode White_Space characters at both ends, at the start, or at the end.
// Bytes that do not form a valid character are never white space, so any input is safe.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The longest prefix of at most `max_bytes` bytes that does not end inside a multi-byte character.
std::string_view prefix(std::string_view text, std::size_t max_bytes);

// The suffix that starts at byte `from`, moved forward past continuation bytes to the next
// character start when `from` falls inside a multi-byte character.
std::string_view suffix_from(std::string_view text, std::size_t from);

// The words of the text (runs of characters that are not White_Space) joined by single blanks;
// leading and trailing white space disappear. Expects valid UTF-8.
std::string collapse_white_space(std::string_view text);

}  // namespace vantreel::utf8
