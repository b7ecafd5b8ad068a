// Session file lines read the fast way against the general JSON reader alone. The first byte
// picks the family; the rest is split into lines as a session file is. Line after line:
// - whatever the plain scan calls plain is JSON that nlohmann takes, and the values the scan
//   indexed (strings unescaped, numbers and words as written) build the value nlohmann builds;
// - what the lines say read through the scan (and the byte test that passes lines over) is what
//   they say read by the general reader alone, every line parsed.
// Each line is copied into its own buffer with bytes after it that would end a string or a
// value, so a scan that reads past the line's end and uses what it finds there fails here.
#include "services/usage/line_scan.hpp"
#include "services/usage/session_lines.hpp"
#include "../support/scanned_json.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace vantreel::services::usage;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Family family = data[0] & 1 ? Family::Codex : Family::Claude;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  SessionLineReader fast, general;
  SessionFacts by_scan, by_parse;
  LineScan scan;
  std::string buffer;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!simdjson::validate_utf8(line.data(), line.size())) break;  // as a session file's reading stops
    buffer.assign(line);
    buffer.append(kSessionLinePadding, '"');
    buffer[line.size() + 1] = '\\';
    std::string_view padded(buffer.data(), line.size());

    if (scan_json_line(padded, scan)) {
      nlohmann::json doc = nlohmann::json::parse(padded, nullptr, /*allow_exceptions=*/false);
      require(!doc.is_discarded());
      require(vantreel::testing::scanned_value(scan, 0) == doc);
    }
    fast.take(family, by_scan, padded);
    general.take_parsed(family, by_parse, padded);
    require(by_scan == by_parse);
  }
  return 0;
}
