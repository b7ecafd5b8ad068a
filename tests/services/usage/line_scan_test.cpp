#include "services/usage/line_scan.hpp"
#include "services/usage/session_lines.hpp"
#include "support/scanned_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantreel::services::usage {
namespace {

using nlohmann::json;

// The text in a buffer with bytes after it that would close a string or a value: a scan that
// reads past the end and uses them goes wrong.
struct Padded {
  explicit Padded(std::string_view text) : bytes(text) {
    bytes.append(kScanPadding, '"');
    bytes[text.size() + 1] = '\\';
    size = text.size();
  }
  std::string_view view() const { return {bytes.data(), size}; }
  std::string bytes;
  std::size_t size;
};

// Plain texts build what nlohmann builds; the rest is refused, valid JSON or not.
void expect_scan(const std::string& text, bool plain) {
  SCOPED_TRACE(text.size() > 200 ? text.substr(0, 200) + "..." : text);
  Padded padded(text);
  LineScan scan;
  const bool scanned = scan_json_line(padded.view(), scan);
  EXPECT_EQ(scanned, plain);
  if (!scanned) return;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(doc.is_discarded()) << "the scan took text that is not JSON";
  EXPECT_EQ(vantreel::testing::scanned_value(scan, 0), doc);
}

TEST(LineScan, PlainJsonIsIndexedAsAGeneralReaderReadsIt) {
  for (const char* text : {
           R"({})", R"([])", R"( { "a" : [ 1 , 2 ] } )", "\t{\"a\":\r\n1}\n", R"(42)", R"("x")", R"(true)",
           R"(null)", R"(-0)", R"(0.5)", R"(-12.0625)", R"(123456789012345678)",
           R"({"a":{"b":[{"c":"d"},[],{}]},"e":false})",
           R"({"k":1,"k":2})",  // the last of a repeated key
           R"({"s":"q\"b\\s\/b\bf\fn\nr\rt\t"})", R"({"u":"\u00e9\u4E2d\u0000\u001b[0m"})",
           R"({"k\u0065y":"v","":""})", R"(["é中😀"])",
       }) {
    expect_scan(text, true);
  }
}

TEST(LineScan, TextItCannotReadPlainlyIsLeftToTheGeneralReader) {
  const std::string deep = std::string(kMaxScanDepth + 1, '[') + std::string(kMaxScanDepth + 1, ']');
  const std::string deepest_plain = std::string(kMaxScanDepth, '[') + std::string(kMaxScanDepth, ']');
  expect_scan(deepest_plain, true);
  for (const std::string& text : std::vector<std::string>{
           // valid JSON, but not plain
           "1e5", "[1E-2]", "1234567890123456789", "0.123456789012345678", R"("\ud83d\ude00")", R"("\uDC00")", deep,
           "\xEF\xBB\xBF{}",
           // not JSON
           "", "   ", "{", "}", "[}", "{]", R"({"a":1,})", "[1,]", "[1 2]", R"({"a" 1})", R"({"a":})", R"({1:2})",
           R"({"a":1}})", "{} x", "\"abc", R"("a\x")", R"("a\u12")", R"("a\u12g4")", "\"tab\there\"", "\"a\nb\"",
           "01", "-", "-a", "1.", ".5", "+1", "tru", "nul", "falsey", "NaN", "[1,,2]", R"(["a" "b"])", "\f{}",
           std::string("[\"a\0b\"]", 7), std::string("{}\0", 3),
       }) {
    expect_scan(text, false);
  }
}

// Escapes wherever the scan's blocks fall: runs of one to four backslashes ending at each byte
// around the 16- and 64-byte steps, before an escaped quote or the closing quote.
TEST(LineScan, EscapesAcrossReadStepsEndStringsWhereTheyEnd) {
  for (std::size_t at : {0, 1, 14, 15, 16, 17, 30, 31, 32, 62, 63, 64, 65, 126, 127, 128, 129, 200}) {
    for (int run = 1; run <= 4; ++run) {
      for (const char* after : {"\"", "n", "x\"", "u00e9"}) {
        std::string inner = std::string(at, 'a') + std::string(static_cast<std::size_t>(run), '\\') + after;
        std::string text = "[\"" + inner + "\",\"" + std::string(70, 'b') + "\"]";
        const bool valid = !json::parse(text, nullptr, false).is_discarded();
        expect_scan(text, valid);
      }
    }
  }
}

// The session rules read through the scan say what they say through the general reader, also for
// keys and texts spelt with escapes.
TEST(SessionLineReader, TheScanAndTheGeneralReaderAgree) {
  const std::vector<std::string> claude = {
      R"({"sessionId":"s-1","cwd":"C:\\work\\app","message":{"role":"user","content":"Fix \"it\"\nnow"}})",
      R"({"sessionId":"s-\u0032","message":{"r\u006fle":"assistant","content":[]}})",
      R"({"message":{"role":"user","content":[{"type":"text","text":"\u00e9t\u00e9"}]},"message":{"role":"assistant"}})",
      R"({"payload":{"type":"message","role":"user","content":"from payload"},"cwd":"/later"})",
      R"({"message":{"role":"user" "content":"not json"}})",
      R"({"message":{"role":"assistant"},"n":1e400})",
      R"({"message":{"role":"assistant"},"n":123456789012345678901234567890})",
  };
  const std::vector<std::string> codex = {
      R"({"type":"session_meta","payload":{"id":"a\/b","cwd":"D:\\r"}})",
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>"},{"type":"input_text","text":"q\tw"}]}})",
      R"({"type":"user_message","payload":{"role":"user","content":"plain"}})",
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"\ud83d\ude00"}})",
  };
  for (auto [family, lines] : {std::pair{Family::Claude, claude}, std::pair{Family::Codex, codex}}) {
    SessionLineReader fast, general;
    SessionFacts by_scan, by_parse;
    for (const auto& line : lines) {
      SCOPED_TRACE(line);
      Padded padded(line);
      fast.take(family, by_scan, padded.view());
      general.take_parsed(family, by_parse, padded.view());
      EXPECT_EQ(by_scan, by_parse);
    }
    EXPECT_GT(by_scan.messages, 0u);
  }
}

// The byte test that passes lines over finds the keys it looks for wherever they stand in the
// line (the search steps 16 bytes at a time), also as the line's last bytes and spelt with \u.
TEST(SessionLineReader, KeysCountWhereverTheyStandInTheLine) {
  for (std::size_t at = 0; at <= 40; ++at) {
    const std::string pad(at, 'a');
    for (auto [family, line] : {
             std::pair{Family::Claude, R"({"p":")" + pad + R"(","message":{"role":"assistant"}})"},
             std::pair{Family::Claude, R"({"p":")" + pad + R"(","sessionId":"s"})"},
             std::pair{Family::Claude, R"({"p":")" + pad + R"(","cwd":"/w"})"},
             std::pair{Family::Claude, R"({"p":")" + pad + R"(","message":{"role":"user"}})"},
             std::pair{Family::Codex, R"({"p":")" + pad + R"(","type":"session_meta","payload":{"id":"i"}})"},
             std::pair{Family::Claude, pad + R"({"p":1})"},  // none of them: says nothing
         }) {
      SCOPED_TRACE(line);
      Padded padded(line);
      SessionLineReader fast, general;
      SessionFacts by_scan, by_parse;
      fast.take(family, by_scan, padded.view());
      general.take_parsed(family, by_parse, padded.view());
      EXPECT_EQ(by_scan, by_parse);
    }
  }
}

}  // namespace
}  // namespace vantreel::services::usage
