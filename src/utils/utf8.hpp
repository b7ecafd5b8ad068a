#pragma once
// Small UTF-8 helpers: strict validation, lossy repair and Unicode white space.
#include <string>
#include <string_view>

namespace vantreel::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);

// Replaces every ill-formed sequence by U+FFFD (one per maximal ill-formed subpart).
std::string to_valid(std::string_view text);

// True when the text is empty or holds only Unicode White_Space characters. Expects valid UTF-8.
bool is_blank(std::string_view text);

}  // namespace vantreel::utf8
