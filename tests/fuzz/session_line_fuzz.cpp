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

std::string text_of(const LineScan& scan, std::uint32_t at, std::uint32_t size, bool escaped) {
  std::string raw(scan.text.substr(at, size));
  if (!escaped) return raw;
  std::string out;
  unescape_scanned_text(raw, out);
  return out;
}

// The value at `index` as nlohmann builds it: a key given twice keeps its last value.
nlohmann::json built(const LineScan& scan, std::uint32_t index) {
  const ScanValue& v = scan.values[index];
  switch (v.kind) {
    case ScanValue::Kind::String: return text_of(scan, v.text_at, v.text_size, v.text_escaped);
    case ScanValue::Kind::Other: return nlohmann::json::parse(scan.text.substr(v.text_at, v.text_size));
    case ScanValue::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (std::uint32_t i = index + 1; i < v.next; i = scan.values[i].next) {
        const ScanValue& m = scan.values[i];
        out[text_of(scan, m.key_at, m.key_size, m.key_escaped)] = built(scan, i);
      }
      return out;
    }
    case ScanValue::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (std::uint32_t i = index + 1; i < v.next; i = scan.values[i].next) out.push_back(built(scan, i));
      return out;
    }
  }
  std::abort();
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
      require(built(scan, 0) == doc);
    }
    fast.take(family, by_scan, padded);
    general.take_parsed(family, by_parse, padded);
    require(by_scan == by_parse);
  }
  return 0;
}
