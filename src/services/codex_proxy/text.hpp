#pragma once
// Small text helpers shared by the converters (UTF-8 aware where it matters).
#include <cstddef>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

// Result of checking a byte sequence as UTF-8.
struct Utf8Check {
  enum class Outcome { Valid, Incomplete, Invalid };
  Outcome outcome;
  // Valid: the whole length. Incomplete: the length of the valid prefix before the unfinished
  // character at the very end. Invalid: the offset of the first bad byte.
  std::size_t valid_length;
};
Utf8Check check_utf8(std::string_view bytes);

// Removes Unicode white space at both ends (the text must be valid UTF-8).
std::string_view trim_unicode_space(std::string_view text);
// Removes ASCII white space at both ends.
std::string_view trim_ascii_space(std::string_view text);

// ASCII-only lower-casing (other bytes unchanged).
std::string ascii_lower(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace vantreel::services::codex_proxy
