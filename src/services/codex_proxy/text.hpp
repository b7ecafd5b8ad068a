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

// Joins a UTF-16 surrogate pair that a provider split over two deltas of one field ("\ud83d" in
// one chunk, "\ude00" in the next). The chunk reader keeps a lone surrogate escape of a text
// field as its three-byte form (ED A0..BF xx, not valid UTF-8); `mend` joins a high one that ends
// a delta with a low one that starts the next delta given to it, and turns every other lone one
// into U+FFFD. What it gives out is valid UTF-8 whenever its input was valid apart from those.
class SurrogateJoiner {
 public:
  // The delta's text to pass on: `text` itself when nothing needed mending, else a view of the
  // joiner's own buffer (valid until the next call). A high surrogate at the very end waits for
  // the next delta; an empty text leaves it waiting.
  std::string_view mend(std::string_view text);
  // The waiting high surrogate as U+FFFD (the field ended without its other half), or nothing.
  std::string_view flush();
  bool pending() const { return pending_ != 0; }

 private:
  char32_t pending_ = 0;
  std::string out_;
};

}  // namespace vantreel::services::codex_proxy
