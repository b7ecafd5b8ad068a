#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace vantreel::records {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonWriter, FloatForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {8, "8.0"},
      {120, "120.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {123456.789, "123456.789"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text);
    EXPECT_EQ(write_compact(c.value), c.text);
    auto back = read_text<double>(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.value) << c.text;
  }
  EXPECT_EQ(write_compact(std::nan("")), "null");
  EXPECT_EQ(write_compact(-std::numeric_limits<double>::infinity()), "null");
  auto eight = read_text<double>("8");
  ASSERT_TRUE(eight.ok());
  EXPECT_EQ(write_compact(*eight), "8.0");
}

TEST(JsonWriter, StringEscapes) {
  const std::string raw = std::string("q\"b\\s/\b\f\n\r\t") + '\x01' + '\x1f' + '\x7f' + "é中😀";
  const std::string expected = std::string("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f") + '\x7f' + "é中😀\"";
  EXPECT_EQ(write_compact(raw), expected);
  auto back = read_text<std::string>(expected);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, raw);
}

TEST(JsonWriter, Layout) {
  struct Case {
    const char* json;
    const char* pretty;
    const char* compact;
  } cases[] = {
      {"{}", "{}", "{}"},
      {"[]", "[]", "[]"},
      {"null", "null", "null"},
      {R"({"a":[]})", "{\n  \"a\": []\n}", R"({"a":[]})"},
      {R"({"z":[1,{"b":null,"c":{}}],"a":-5})",
       "{\n  \"z\": [\n    1,\n    {\n      \"b\": null,\n      \"c\": {}\n    }\n  ],\n  \"a\": -5\n}",
       R"({"z":[1,{"b":null,"c":{}}],"a":-5})"},
      {"[[[]],[1.0,true]]", "[\n  [\n    []\n  ],\n  [\n    1.0,\n    true\n  ]\n]", "[[[]],[1.0,true]]"},
  };
  for (const auto& c : cases) {
    const Json v = Json::parse(c.json);
    EXPECT_EQ(write_json_pretty(v), c.pretty) << c.json;
    EXPECT_EQ(write_json_compact(v), c.compact) << c.json;
  }
  // Integers keep their kind; large unsigned and negative values are exact.
  EXPECT_EQ(write_json_compact(Json::parse("[18446744073709551615,-9223372036854775808,0]")),
            "[18446744073709551615,-9223372036854775808,0]");
  std::map<std::string, std::vector<int>> m{{"b", {1}}, {"a", {}}};
  EXPECT_EQ(write_pretty(m), "{\n  \"a\": [],\n  \"b\": [\n    1\n  ]\n}");
}

TEST(StripWhitespace, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(strip_whitespace("QU\nJG\xC2\xA0" "dz\xE3\x80\x80" "A="), "QUJGdzA=");
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
      "\xE2\x81\x9F\xE3\x80\x80";
  EXPECT_EQ(strip_whitespace("a" + all + "b"), "ab");
  // Zero-width space, BOM and non-ASCII letters are not white space.
  const std::string kept = "\xE2\x80\x8B\xEF\xBB\xBF" "é😀";
  EXPECT_EQ(strip_whitespace(kept), kept);
  EXPECT_EQ(strip_whitespace(""), "");
  // A stray lead byte is kept and does not swallow the space after it.
  EXPECT_EQ(strip_whitespace("a\xC2 b"), "a\xC2" "b");
  // Overlong three-byte forms of a space and of a no-break space encode no character: kept.
  const std::string overlong = "\xE0\x80\xA0" "\xE0\x82\xA0";
  EXPECT_EQ(strip_whitespace("a" + overlong + "b"), "a" + overlong + "b");
}

}  // namespace
}  // namespace vantreel::records
