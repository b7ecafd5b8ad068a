#pragma once
// JSON values of the proxy's protocol bodies. Objects keep the order in which their members were
// inserted; everything the proxy sends out is written with its members in ascending byte order of
// the keys, either by building objects in that order or by passing them through `sort_keys`.
#include <nlohmann/json.hpp>

#include "utils/json_string.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

using Json = nlohmann::ordered_json;

// Reorders the members of every object in the value (recursively) by ascending byte order of keys.
void sort_keys(Json& value);
Json sorted_keys(Json value);

// Typed readers that treat a missing member or a member of another type as absent.
const Json* member(const Json& object, std::string_view key);
const std::string* string_member(const Json& object, std::string_view key);

// The deepest nesting of arrays and objects the proxy takes from outside (requests, upstream
// answers, tool-call arguments): the program's one limit. No Codex request or chat answer comes
// near it.
inline constexpr std::size_t kMaxJsonDepth = json_string::kMaxJsonDepth;

// Follows JSON text byte by byte and tells which bytes are structure, outside every string.
class JsonStringTracker {
 public:
  // True when `c` is outside any string and is not the quote that ends one.
  bool structural(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return false;
    }
    if (c == '"') in_string_ = true;
    return !in_string_;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// Whether a JSON text nests arrays or objects more than `max_depth` levels deep (brackets inside
// strings do not count). One pass, no recursion.
bool text_nests_deeper_than(std::string_view text, std::size_t max_depth);

// Parses outside text as JSON; the result is discarded when the text is not JSON or nests deeper
// than `max_depth`. Every parse of text from outside goes through here: the library builds nested
// values recursively (copying them when an enclosing object grows), so depth is checked first.
Json parse_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Whether a value has arrays or objects nested more than `max_depth` levels deep (the value
// itself counting as level 1). Checked without recursion, so any depth can be asked about.
bool nests_deeper_than(const Json& value, std::size_t max_depth);

// Tool-call arguments as they can be sent upstream again: none at all as "{}", valid JSON as it
// is, anything else as an object holding the text ({"_raw": text}), so one broken earlier call
// is not refused on every later turn.
std::string replayable_arguments(std::string_view arguments);

// Compact JSON text (no whitespace), byte for byte what `dump()` writes. Invalid UTF-8 in strings
// is replaced, never thrown.
std::string compact(const Json& value);
// The same text appended to `out`, without building it apart first.
void append_compact(std::string& out, const Json& value);
// One JSON string literal appended to `out`, as `append_compact` writes strings (invalid UTF-8
// replaced by U+FFFD).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vantreel::services::codex_proxy
