#pragma once
// One line of a session file checked and indexed in a single pass, without copying: the line's
// JSON values in document order as a flat list, each string as the span of its raw text between
// the quotes. It exists because a session file is mostly long strings that nobody reads, which a
// general parser copies and unescapes all the same.
//
// The scan answers only for text it can read plainly: JSON as RFC 8259 defines it, nested at
// most kMaxScanDepth deep, whose numbers have no exponent and at most 18 integer digits, and
// whose \u escapes are not surrogates. Everything else is "not plain", valid JSON or not, and
// the caller hands that line to a general JSON reader, so that which lines count is always the
// general reader's answer. The text must be valid UTF-8 (the caller checks it); a byte order
// mark or any other byte outside the grammar is not plain.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::usage {

inline constexpr std::size_t kMaxScanDepth = 64;
// Readable bytes the scan needs after the text's end (it reads ahead in blocks).
inline constexpr std::size_t kScanPadding = 64;

struct ScanValue {
  enum class Kind : std::uint8_t { Object, Array, String, Other };
  Kind kind = Kind::Other;
  bool key_escaped = false;   // the key's raw text holds a backslash
  bool text_escaped = false;  // (strings) the raw text holds a backslash
  std::uint32_t key_at = 0, key_size = 0;    // a member of an object: its key's raw text
  std::uint32_t text_at = 0, text_size = 0;  // a string: its raw text
  std::uint32_t next = 0;                    // the index after this value and all it holds
};

// The values of one text: values[0] is the whole text's value; the values inside an object or
// array follow it, each member's or element's before the next one's.
struct LineScan {
  std::string_view text;
  std::vector<ScanValue> values;
};

// Scans `text`, which has kScanPadding readable bytes after it, into `scan` (whose list is
// reused). True when the text is plain; false leaves `scan` unspecified.
bool scan_json_line(std::string_view text, LineScan& scan);

// Appends the raw text of a plain string with its escapes undone to `out`.
void unescape_scanned_text(std::string_view raw, std::string& out);

}  // namespace vantreel::services::usage
